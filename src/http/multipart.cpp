/*
 * Decodes multipart/form-data bodies into their text fields. MultipartBoundary runs a Content-Type
 * value through parseHeaderValue and checks the boundary parameter against RFC 2046.
 * ParseMultipartForm first finds the opening "--boundary" delimiter at a line start. For each part
 * it reads the header lines up to an empty line and uses Content-Disposition to decide whether the
 * part is a named, non-file field. The content then runs to the next delimiter. Fields collect in
 * a local Values and reach `out` only after the whole body parses, so on failure `out` is left
 * unchanged.
 */
#include "http/multipart.h"

#include <utility>
#include <vector>

#include "core/strings.h"
#include "http/header.h"

namespace tessary::http {
namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

bool isSpace(char c) { return c == ' ' || c == '\t'; }

// Only spaces and tabs are stripped; a CR or other white space stays.
std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A character of an RFC 2045 token: printable ASCII except space and the tspecials.
bool isTokenChar(char c) {
  // Rejects controls, space, DEL and bytes with the high bit set, whichever way char's signedness
  // makes them compare.
  if (c <= ' ' || c >= 0x7f) return false;
  static constexpr std::string_view kSpecials = "()<>@,;:\\\"/[]?=";
  return kSpecials.find(c) == std::string_view::npos;
}

// Splits "type; a=b; c=\"d\"" into its lower-cased type and its parameters (names lower-cased,
// quoted values unquoted). Fails on a malformed or repeated parameter.
Result<std::pair<std::string, Params>> parseHeaderValue(std::string_view v) {
  // The type is the text before the first ';', trimmed and lower-cased; with no ';' the whole
  // value is the type and the list is empty.
  size_t semi = v.find(';');
  std::string type = core::ASCIILower(trimSpace(v.substr(0, semi)));
  Params params;
  if (semi == std::string_view::npos) return std::pair{std::move(type), std::move(params)};
  auto bad = [] { return Fail(Error::New("mime: invalid media parameter")); };
  // Each pass starts on a ';'. For example "form-data; name=\"a\"; x=1" gives type "form-data" and
  // params (name, a), (x, 1).
  size_t i = semi;
  while (i < v.size()) {
    if (v[i] != ';') return bad();
    ++i;
    while (i < v.size() && isSpace(v[i])) ++i;
    if (i == v.size()) break;  // a trailing ";" is tolerated
    size_t start = i;
    while (i < v.size() && isTokenChar(v[i])) ++i;
    // A name must be a non-empty token followed directly by '=', so "name =x" fails.
    if (i == start || i == v.size() || v[i] != '=') return bad();
    std::string name = core::ASCIILower(v.substr(start, i - start));
    ++i;
    std::string value;
    // In a quoted value a backslash takes the next character literally: "a\"b" becomes a"b.
    if (i < v.size() && v[i] == '"') {
      ++i;
      bool closed = false;
      while (i < v.size()) {
        char c = v[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\') {
          // A backslash as the last byte leaves `closed` false, so the value fails.
          if (i == v.size()) break;
          c = v[i++];
        }
        value += c;
      }
      if (!closed) return bad();
    } else {
      start = i;
      while (i < v.size() && isTokenChar(v[i])) ++i;
      if (i == start) return bad();
      value = std::string(v.substr(start, i - start));
    }
    while (i < v.size() && isSpace(v[i])) ++i;
    // Names are compared after lower-casing, so "Name" and "name" count as a repeat.
    for (const auto& [n, _] : params) {
      if (n == name) return bad();
    }
    params.emplace_back(std::move(name), std::move(value));
  }
  return std::pair{std::move(type), std::move(params)};
}

// The pointer points into `params` and is valid only while that vector lives unchanged.
const std::string* findParam(const Params& params, std::string_view name) {
  for (const auto& [n, v] : params) {
    if (n == name) return &v;
  }
  return nullptr;
}

// A character RFC 2046 allows in a boundary (bchars).
bool isBoundaryChar(char c) {
  if (core::IsASCIIAlnum(c)) return true;
  static constexpr std::string_view kOthers = "'()+_,-./:=? ";
  return kOthers.find(c) != std::string_view::npos;
}

// Consumes a line end (CRLF or LF) at `pos`.
bool consumeLineEnd(std::string_view s, size_t& pos) {
  if (pos < s.size() && s[pos] == '\n') {
    ++pos;
    return true;
  }
  if (pos + 1 < s.size() && s[pos] == '\r' && s[pos + 1] == '\n') {
    pos += 2;
    return true;
  }
  return false;
}

// True when the delimiter that ends at `pos` is a real one: followed by "--" (the close
// delimiter), or by optional white space and a line end.
bool delimiterEndsHere(std::string_view s, size_t pos) {
  if (s.substr(pos, 2) == "--") return true;
  while (pos < s.size() && isSpace(s[pos])) ++pos;
  return consumeLineEnd(s, pos);
}

Error malformed(std::string_view what) { return Error::New("multipart: " + std::string(what)); }

}  // namespace

// The media type itself is not checked; any value with a valid boundary parameter passes, and a
// quoted boundary is returned unquoted.
Result<std::string> MultipartBoundary(std::string_view content_type) {
  auto parsed = parseHeaderValue(content_type);
  if (!parsed) return Fail(parsed.error());
  const std::string* b = findParam(parsed->second, "boundary");
  if (b == nullptr || b->empty()) return Fail(Error::New("mime: no boundary"));
  if (b->size() > 70 || b->back() == ' ') return Fail(Error::New("mime: invalid boundary"));
  for (char c : *b) {
    if (!isBoundaryChar(c)) return Fail(Error::New("mime: invalid boundary"));
  }
  return *b;
}

Result<void> ParseMultipartForm(std::string_view body, std::string_view boundary,
                                core::Values& out) {
  // An empty boundary would make the delimiter a bare "--".
  if (boundary.empty()) return Fail(malformed("empty boundary"));
  const std::string dash = "--" + std::string(boundary);

  // The first delimiter starts a line; whatever comes before it is the preamble.
  size_t pos = 0;
  for (size_t from = 0;;) {
    size_t at = body.find(dash, from);
    if (at == std::string_view::npos) return Fail(malformed("no opening boundary"));
    // A match counts only at the body start or right after a LF, and only when a real delimiter
    // ending follows. With boundary "xy", "--xyz" in the preamble is skipped because 'z' follows.
    if ((at == 0 || body[at - 1] == '\n') && delimiterEndsHere(body, at + dash.size())) {
      pos = at + dash.size();
      break;
    }
    // The search restarts one byte on, so overlapping candidates are still seen.
    from = at + 1;
  }

  core::Values fields;
  for (size_t parts = 0;; ++parts) {
    if (body.substr(pos, 2) == "--") break;  // the close delimiter; the epilogue is ignored
    while (pos < body.size() && isSpace(body[pos])) ++pos;
    // `pos` sits just past "--boundary"; anything other than spaces and a line end there fails.
    if (!consumeLineEnd(body, pos)) return Fail(malformed("malformed boundary line"));
    // Checked before each part is read, so exactly kMaxMultipartParts parts pass and one more
    // fails.
    if (parts == kMaxMultipartParts) return Fail(malformed("too many parts"));

    // The part's header lines, up to an empty line.
    std::string name;
    bool field = false;
    bool sawDisposition = false;
    size_t headerBytes = 0;
    for (;;) {
      size_t eol = body.find('\n', pos);
      if (eol == std::string_view::npos) return Fail(malformed("unexpected end of part headers"));
      // Each line counts with its LF, the empty terminator included, against one budget per part.
      headerBytes += eol - pos + 1;
      if (headerBytes > kMaxMultipartHeaderBytes) return Fail(malformed("part headers too large"));
      std::string_view line = body.substr(pos, eol - pos);
      pos = eol + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty()) break;
      size_t colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0) {
        return Fail(malformed("malformed part header"));
      }
      std::string_view key = line.substr(0, colon);
      for (char c : key) {
        if (!isTokenChar(c)) return Fail(malformed("malformed part header"));
      }
      // Other headers are only checked for a token name.
      if (!core::EqualFoldASCII(key, "Content-Disposition")) continue;
      if (sawDisposition) return Fail(malformed("repeated Content-Disposition"));
      sawDisposition = true;
      auto disposition = parseHeaderValue(trimSpace(line.substr(colon + 1)));
      if (!disposition) return Fail(malformed("malformed Content-Disposition"));
      const Params& params = disposition->second;
      const std::string* n = findParam(params, "name");
      // The type is already lower-cased by parseHeaderValue. A part with `filename` or `filename*`
      // is skipped even when it is named.
      field = disposition->first == "form-data" && n != nullptr && !n->empty() &&
              findParam(params, "filename") == nullptr && findParam(params, "filename*") == nullptr;
      if (field) name = *n;
    }

    // The content runs to the next delimiter, whose leading line end belongs to it.
    const size_t start = pos;
    for (size_t from = start;;) {
      size_t at = body.find(dash, from);
      if (at == std::string_view::npos) return Fail(malformed("part without closing boundary"));
      // The delimiter's leading LF must lie after `start`, so an empty value is written as a line
      // end right after the blank header line.
      if (at > start && body[at - 1] == '\n' && delimiterEndsHere(body, at + dash.size())) {
        size_t end = at - 1;
        // For "hi\r\n--b", `end` first lands on the LF, then steps back over the CR, giving "hi".
        if (end > start && body[end - 1] == '\r') --end;
        if (field) fields.Add(std::move(name), std::string(body.substr(start, end - start)));
        // The loop top then checks for "--" or the line end after this delimiter.
        pos = at + dash.size();
        break;
      }
      from = at + 1;
    }
  }
  for (const auto& [k, v] : fields) out.Add(k, v);
  return {};
}

}  // namespace tessary::http
