/*
 * Builds Request objects from a method and target, and answers the lazy lookups handlers make of
 * them. core::URL::ParseRequestURI splits the target into decoded path, escaped path, raw query
 * and host. The constructor falls back to a raw split when that parse fails, while ParseTarget
 * fails instead. Query() and ParseForm() each parse once and cache the result in flagged members,
 * so ParseForm repeats its first outcome. Cookies are parsed afresh from every Cookie header on
 * each call.
 */
#include "http/request.h"

#include <algorithm>

#include "core/strings.h"
#include "http/multipart.h"

namespace tessary::http {
namespace {

// True for a visible ASCII byte that is not one of the separators listed below. Control bytes,
// space, DEL and bytes 0x80 and up are never token bytes, so a cookie name containing any of them
// is rejected.
bool isTokenChar(unsigned char c) {
  if (c <= ' ' || c >= 0x7f) return false;
  switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '@':
    case ',':
    case ';':
    case ':':
    case '\\':
    case '"':
    case '/':
    case '[':
    case ']':
    case '?':
    case '=':
    case '{':
    case '}':
      return false;
    default:
      return true;
  }
}

// Accepts printable ASCII from space up to '~', except the double quote, semicolon and backslash.
bool validCookieValueByte(unsigned char b) {
  return 0x20 <= b && b < 0x7f && b != '"' && b != ';' && b != '\\';
}

// Strips only spaces and tabs from both ends; CR, LF and other whitespace stay.
std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

Request::Request() = default;

Request::Request(std::string method, std::string_view target, HeaderMap headers, std::string body)
    : method_(std::move(method)),
      target_(target),
      headers_(std::move(headers)),
      body_(std::move(body)) {
  // A failed parse does not fail the constructor: the else branch keeps the raw text, so
  // "/a%zz?x=1" gets path "/a%zz", raw query "x=1" and no host.
  auto u = core::URL::ParseRequestURI(target);
  if (u) {
    path_ = u->path.empty() ? "/" : u->path;
    escaped_path_ = u->path.empty() ? "/" : u->EscapedPath();
    raw_query_ = u->raw_query;
    host_ = u->host;
  } else {
    std::string_view t = target;
    size_t q = t.find('?');
    if (q != std::string_view::npos) raw_query_ = std::string(t.substr(q + 1));
    // When there is no '?', q is npos and substr takes the whole target as the path.
    path_ = std::string(t.substr(0, q));
    escaped_path_ = path_;
  }
}

Result<Request> Request::ParseTarget(std::string method, std::string_view target) {
  auto u = core::URL::ParseRequestURI(target);
  if (!u) return Fail(u.error());
  Request r;
  r.method_ = std::move(method);
  r.target_ = std::string(target);
  // The escaped path is computed while u still holds its path, because the next line moves that
  // path out.
  r.escaped_path_ = u->EscapedPath();
  r.path_ = std::move(u->path);
  r.raw_query_ = std::move(u->raw_query);
  r.host_ = std::move(u->host);
  // Only a target with neither a path nor an opaque part becomes "/"; an opaque target keeps its
  // empty path.
  if (r.path_.empty() && u->opaque.empty()) {
    r.path_ = "/";
    r.escaped_path_ = "/";
  }
  return r;
}

// The authority of an absolute-form target takes precedence over the Host header.
std::string Request::Host() const {
  if (!host_.empty()) return host_;
  return headers_.Get("Host");
}

std::string Request::PathValue(std::string_view name) const {
  for (const auto& [k, v] : path_values_) {
    if (k == name) return v;
  }
  return "";
}

// Overwrites an existing name in place, so each name appears once and keeps its original position.
void Request::SetPathValue(std::string name, std::string value) {
  for (auto& [k, v] : path_values_) {
    if (k == name) {
      v = std::move(value);
      return;
    }
  }
  path_values_.emplace_back(std::move(name), std::move(value));
}

// Parse errors are discarded: pairs added before the error stay, and the flag is set anyway so the
// query is parsed only once.
const Values& Request::Query() const {
  if (!query_parsed_) {
    (void)core::ParseQueryInto(raw_query_, query_);
    query_parsed_ = true;
  }
  return query_;
}

Result<void> Request::ParseForm() {
  // A repeat call returns the stored first error or success without parsing again.
  if (form_parsed_) {
    if (form_err_) return Fail(*form_err_);
    return {};
  }
  form_parsed_ = true;
  if (method_ == "POST" || method_ == "PUT" || method_ == "PATCH") {
    std::string ct = headers_.Get("Content-Type");
    // The media type is the part before the first ';', trimmed and lowercased:
    // "Multipart/Form-Data; boundary=x" gives "multipart/form-data".
    std::string_view media = trimSpace(std::string_view(ct).substr(0, ct.find(';')));
    std::string mt = core::ASCIILower(media);
    // A missing header counts as octet-stream, which matches neither form type, so the body is
    // skipped without error. A header like "; charset=x" yields an empty type and the error below.
    if (ct.empty()) mt = "application/octet-stream";
    if (mt.empty()) {
      form_err_ = core::Error::New("mime: no media type");
    } else if (mt == "application/x-www-form-urlencoded" || mt == "multipart/form-data") {
      // The size check runs on the whole body before decoding. On failure the query is never
      // parsed and form_ stays empty.
      if (body_.size() > kMaxFormBytes) {
        form_err_ = core::Error::New("http: POST too large");
        return Fail(*form_err_);
      }
      if (mt == "multipart/form-data") {
        // All or nothing: a body that does not decode contributes no field.
        auto boundary = MultipartBoundary(ct);
        // Fields are collected in a local map and moved into post_form_ only when the whole body
        // decodes.
        core::Values fields;
        if (!boundary) {
          form_err_ = boundary.error();
        } else if (auto st = ParseMultipartForm(body_, *boundary, fields); !st) {
          form_err_ = st.error();
        } else {
          post_form_ = std::move(fields);
        }
      } else if (auto st = core::ParseQueryInto(body_, post_form_); !st) {
        form_err_ = st.error();
      }
    }
  }
  // form_ starts as a copy of the body fields and the query fields are appended to it, so for a
  // name in both, the body's values come first.
  form_ = post_form_;
  // A query error is recorded only when the body gave none, so the earliest error is the one
  // reported.
  if (auto st = core::ParseQueryInto(raw_query_, form_); !st && !form_err_) form_err_ = st.error();
  if (form_err_) return Fail(*form_err_);
  return {};
}

// Errors are discarded; whatever fields were kept are still searched.
std::string Request::FormValue(std::string_view name) {
  (void)ParseForm();
  return form_.Get(name);
}

std::string Request::PostFormValue(std::string_view name) {
  (void)ParseForm();
  return post_form_.Get(name);
}

// Every header named "Cookie", compared case-insensitively, is scanned in header order, so pairs
// from several Cookie lines are concatenated.
std::vector<std::pair<std::string, std::string>> Request::Cookies() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [k, line] : headers_) {
    if (!core::EqualFoldASCII(k, "Cookie")) continue;
    std::string_view rest = line;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view part = trimSpace(rest.substr(0, semi));
      // With no ';' left this pair is the last one; an empty rest ends the loop.
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      if (part.empty()) continue;
      // A part without '=' becomes a name with an empty value: "flag" gives ("flag", "").
      std::string_view name = part, value;
      if (size_t eq = part.find('='); eq != std::string_view::npos) {
        name = part.substr(0, eq);
        value = part.substr(eq + 1);
      }
      name = trimSpace(name);
      // A pair with an empty or non-token name is skipped alone; the other pairs in the header are
      // still returned.
      if (name.empty() ||
          !std::all_of(name.begin(), name.end(), [](char c) { return isTokenChar(c); })) {
        continue;
      }
      // One pair of surrounding quotes is removed: "\"abc\"" gives abc. A lone '"' has size 1, is
      // kept as is, and then fails the byte check.
      if (value.size() > 1 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      if (!std::all_of(value.begin(), value.end(), [](char c) {
            return validCookieValueByte(static_cast<unsigned char>(c));
          })) {
        continue;
      }
      out.emplace_back(std::string(name), std::string(value));
    }
  }
  return out;
}

// Builds the full list and returns the first exact, case-sensitive name match.
std::optional<std::string> Request::Cookie(std::string_view name) const {
  for (auto& [k, v] : Cookies()) {
    if (k == name) return v;
  }
  return std::nullopt;
}

}  // namespace tessary::http
