/*
 * Turns request bodies into the API's request structs, and values and errors into JSON answers. A
 * body goes through readBody and parseFirstValue, where firstValueBuilder takes the parser's
 * events and builds each object as {"": [[name, value], ...]}, so member order and repeated names
 * survive. eachMember then walks those pairs by case-folded name, and each decodeJSON overload
 * feeds the matches into its struct in document order, so a later member overwrites an earlier
 * one. Answers go out through writeJSON or writeProblem. writeError maps a service error to its
 * status and otherwise falls back to a logged 500.
 */
#include "api/json.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/unicode.h"
#include "services/errors.h"

namespace tessary::api {

namespace {

using ojson = nlohmann::ordered_json;

// Builds the first JSON value of a text, keeping the members of every object in document order
// (repeated names included, so that the last one can win) and refusing deep nesting.
class firstValueBuilder {
 public:
  using json = nlohmann::json;

  // Each scalar event lands in the innermost open container, or becomes the root when none is
  // open. Returning true lets the parser go on.
  bool null() { return put(json(nullptr)); }
  bool boolean(bool v) { return put(json(v)); }
  bool number_integer(json::number_integer_t v) { return put(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return put(json(v)); }
  bool string(json::string_t& v) { return put(json(std::move(v))); }
  // Binary values only come from binary input formats; with input_format_t::json this refuses them
  // instead of building one.
  bool binary(json::binary_t&) { return fail("binary values are not JSON"); }
  // The size hint is ignored; containers grow as their members arrive.
  bool start_object(std::size_t) { return open(json::object()); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_array() { return close(); }
  // The name is held until the next value event, and add pairs it with that value when the
  // innermost container is an object.
  bool key(json::string_t& k) {
    key_ = std::move(k);
    return true;
  }
  // The parser's own message becomes the error text. Returning false stops the parse, and
  // sax_parse then returns false.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    return fail(ex.what());
  }

  // root holds the result once parsing ends. err holds the first failure's text, or stays empty
  // when nothing failed.
  json root;
  std::string err;

 private:
  using members = std::vector<std::pair<const std::string, json>>;

  // Only the first message is kept, so a later report during the same parse cannot hide the
  // failure that stopped it.
  bool fail(std::string text) {
    if (err.empty()) err = std::move(text);
    return false;
  }
  // Appends `v` to the innermost open container (or makes it the root) and returns it.
  json* add(json v) {
    // With nothing open, the value becomes root; since the parse stops after one value, this
    // happens once per parse.
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    json& top = *stack_.back();
    // The returned pointer points into top's storage. It stays valid because top gets no further
    // element until the child just added has been closed.
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    // nlohmann's object type is a std::map: keep document order by nesting pairs instead.
    auto& obj = objects_.back();
    // The value goes into the pending member list, not into top, which stays an empty object until
    // close rewrites it.
    obj.emplace_back(key_, std::move(v));
    return &obj.back().second;
  }
  bool put(json v) {
    add(std::move(v));
    return true;
  }
  bool open(json container) {
    // stack_.size() counts the containers already open, so with kMaxJSONDepth at 512, 512 nested
    // "[" are accepted and the 513th is refused.
    if (stack_.size() >= kMaxJSONDepth) return fail("JSON nested too deeply");
    json* p = add(std::move(container));
    // Both stacks grow for every container, arrays included, so they always have the same height
    // and close can pop them together.
    stack_.push_back(p);
    objects_.emplace_back();
    return true;
  }
  bool close() {
    // The parser sends an end event only after its matching start, so neither stack is empty here.
    json* p = stack_.back();
    members m = std::move(objects_.back());
    objects_.pop_back();
    stack_.pop_back();
    // For an array, m is empty and the array already holds its items, so nothing is rewritten.
    if (p->is_object()) {
      // Represent an object as an array of [name, value] pairs under the key "" of a wrapper,
      // so that order and repeated names survive: {"": [[name, value], ...]}.
      json pairs = json::array();
      // Example: {"a":1,"A":2} closes as {"": [["a",1],["A",2]]}.
      for (auto& [k, v] : m) pairs.push_back(json::array({k, std::move(v)}));
      *p = json::object({{"", std::move(pairs)}});
    }
    return true;
  }

  // Pointers to the open containers, outermost first; each points at root or into its parent's
  // storage.
  std::vector<json*> stack_;
  // One pending member list per open container, parallel to stack_; only the entries for objects
  // are ever filled.
  std::vector<members> objects_;
  std::string key_;
};

// The members of an object built by firstValueBuilder, in document order.
const nlohmann::json& membersOf(const nlohmann::json& obj) { return obj.at(""); }

// The first JSON value of `body`; trailing data is ignored.
Result<nlohmann::json> parseFirstValue(std::string_view body) {
  firstValueBuilder b;
  bool ok = false;
  try {
    // With strict false the parser stops after the first complete value, so trailing bytes are
    // never read. An empty or cut-off body reaches parse_error and fails.
    ok = nlohmann::json::sax_parse(body.begin(), body.end(), &b,
                                   nlohmann::json::input_format_t::json,
                                   /*strict=*/false);
  } catch (const std::exception& e) {
    // Anything the parser throws becomes an error result instead of leaving the request handler.
    return Fail(core::Error::New(e.what()));
  }
  // A refusal by the builder (depth, binary) carries its own text; otherwise the generic message
  // is used.
  if (!ok) return Fail(core::Error::New(b.err.empty() ? "malformed JSON" : b.err));
  return std::move(b.root);
}

Result<nlohmann::json> readBody(const http::Request& r) {
  // The size check runs before parsing, so a body of 1048577 bytes is refused without being looked
  // at as JSON.
  if (r.Body().size() > kMaxBodyBytes)
    return Fail(core::Error::New("http: request body too large"));
  return parseFirstValue(r.Body());
}

// Calls `fn(value)` for every member of the top-level object whose name matches `field` without
// regard to case, in document order.
template <class Fn>
Result<void> eachMember(const nlohmann::json& root, std::string_view field, Fn fn) {
  // Because names match without regard to case, {"Mode":"a","mode":"b"} calls fn with "a" and then
  // "b". The first failing call stops the walk and its error is returned.
  for (const auto& pair : membersOf(root)) {
    if (!core::EqualFold(pair[0].get_ref<const std::string&>(), field)) continue;
    if (auto st = fn(pair[1]); !st) return st;
  }
  return {};
}

Result<void> checkRoot(const nlohmann::json& root) {
  // The builder wraps every object, so the root still reports "object" here; arrays, strings and
  // numbers are refused with their type name.
  if (root.is_object()) return {};
  return Fail(core::Errorf("cannot decode a JSON {} into the request body", root.type_name()));
}

Result<core::Time> decodeTime(const nlohmann::json& v, std::string_view field) {
  if (!v.is_string()) {
    return Fail(core::Errorf("{}: want RFC 3339 text, got {}", field, v.type_name()));
  }
  auto t = core::ParseRFC3339(v.get_ref<const std::string&>());
  if (!t) return Fail(core::Errorf("{}: not an RFC 3339 time", field));
  return *t;
}

Result<std::string> decodeString(const nlohmann::json& v, std::string_view field) {
  if (!v.is_string()) return Fail(core::Errorf("{}: want a string, got {}", field, v.type_name()));
  return v.get<std::string>();
}

}  // namespace

void writeJSON(http::ResponseWriter& w, int status, const nlohmann::ordered_json& value) {
  std::string text;
  try {
    // error_handler_t::replace writes invalid UTF-8 as U+FFFD instead of throwing. A failure is
    // answered before any header is set, so the 500 can set its own.
    text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception& e) {
    core::log::Error("write json response", {{"error", e.what()}});
    writeInternalError(w, core::Error::New(e.what()));
    return;
  }
  text += '\n';
  w.Header().Set("Content-Type", "application/json");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  w.Write(text);
}

void writeProblem(http::ResponseWriter& w, int status, std::string_view title,
                  std::string_view detail, std::string_view code) {
  // The members are inserted as code, detail, status, title, and ordered_json keeps that order in
  // the output.
  ojson p = ojson::object();
  if (!code.empty()) p["code"] = code;
  if (!detail.empty()) p["detail"] = detail;
  p["status"] = status;
  p["title"] = title;
  // "<", ">" and "&" travel escaped, so that a detail echoing what a caller sent stays inert
  // even where a client shows the document as HTML.
  std::string text;
  for (char c : p.dump(-1, ' ', false, ojson::error_handler_t::replace)) {
    switch (c) {
      case '<':
        text += "\\u003c";
        break;
      case '>':
        text += "\\u003e";
        break;
      case '&':
        text += "\\u0026";
        break;
      default:
        text += c;
    }
  }
  text += "\n";
  w.Header().Set("Content-Type", "application/problem+json");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  w.Write(text);
}

void writeUnauthorized(http::ResponseWriter& w) {
  core::log::Warn("api: request rejected, no valid bearer token");
  writeProblem(w, 401, "Authentication required", "A valid bearer token is required.",
               "unauthorized");
}

void writeInternalError(http::ResponseWriter& w, const core::Error& err) {
  // The error text goes only to the log; the answer carries no detail.
  core::log::Error("internal error", {{"error", err}});
  writeProblem(w, 500, "Internal server error", "", "internal-error");
}

bool writeServiceError(http::ResponseWriter& w, const core::Error& err) {
  // The checks run in this order, so an error matching several sentinels gets the first status.
  // Example: "invalid input: limit too large" is sent as the detail "limit too large"; a message
  // without the prefix is sent whole.
  if (err.Is(services::ErrInvalidInput)) {
    std::string_view detail = err.Message();
    constexpr std::string_view prefix = "invalid input: ";
    if (detail.starts_with(prefix)) detail.remove_prefix(prefix.size());
    writeProblem(w, 400, "Bad request", detail, "bad-request");
    return true;
  }
  if (err.Is(services::ErrNotFound)) {
    writeProblem(w, 404, "Not found", "", "not-found");
    return true;
  }
  if (err.Is(services::ErrForbidden)) {
    writeProblem(w, 403, "Forbidden", "", "forbidden");
    return true;
  }
  if (err.Is(services::ErrConflict)) {
    writeProblem(w, 409, "Conflict", "", "conflict");
    return true;
  }
  return false;
}

void writeInvalidBody(http::ResponseWriter& w) {
  writeProblem(w, 400, "Bad request", "invalid JSON body", "bad-request");
}

Result<void> decodeJSON(const http::Request& r, IndexRunCreate& dst) {
  auto root = readBody(r);
  if (!root) return Fail(root.error());
  // A body that is exactly null decodes to no change, leaving dst as it was.
  if (root->is_null()) return {};
  if (auto st = checkRoot(*root); !st) return st;
  return eachMember(*root, "mode", [&](const nlohmann::json& v) -> Result<void> {
    // null clears the field, so {"mode":"a","mode":null} ends with no mode.
    if (v.is_null()) {
      dst.Mode.reset();
      return {};
    }
    auto s = decodeString(v, "mode");
    if (!s) return Fail(s.error());
    dst.Mode = std::move(*s);
    return {};
  });
}

Result<void> decodeJSON(const http::Request& r, GuestCodeCreate& dst) {
  auto root = readBody(r);
  if (!root) return Fail(root.error());
  if (root->is_null()) return {};
  if (auto st = checkRoot(*root); !st) return st;
  auto st = eachMember(*root, "expiresAt", [&](const nlohmann::json& v) -> Result<void> {
    if (v.is_null()) {
      dst.ExpiresAt.reset();
      return {};
    }
    auto t = decodeTime(v, "expiresAt");
    if (!t) return Fail(t.error());
    dst.ExpiresAt = *t;
    return {};
  });
  if (!st) return st;
  st = eachMember(*root, "label", [&](const nlohmann::json& v) -> Result<void> {
    if (v.is_null()) return {};  // null leaves a text field as it is
    auto s = decodeString(v, "label");
    if (!s) return Fail(s.error());
    dst.Label = std::move(*s);
    return {};
  });
  if (!st) return st;
  st = eachMember(*root, "maxUses", [&](const nlohmann::json& v) -> Result<void> {
    if (v.is_null()) {
      dst.MaxUses.reset();
      return {};
    }
    // is_number_integer holds for signed and unsigned integers but not for floats, so 3.0 is
    // refused. An unsigned 18446744073709551615 is stored as INT64_MAX.
    if (!v.is_number_integer()) {
      return Fail(core::Errorf("maxUses: want an integer, got {}", v.type_name()));
    }
    // Beyond 64 bits, or unsigned above the signed range: out of every allowed range anyway.
    dst.MaxUses = v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX)
                      ? INT64_MAX
                      : v.get<int64_t>();
    return {};
  });
  if (!st) return st;
  return eachMember(*root, "scope", [&](const nlohmann::json& v) -> Result<void> {
    // Clearing first means the last "scope" member alone decides the list, and a null one leaves
    // it empty.
    dst.Scope.clear();
    if (v.is_null()) return {};
    if (!v.is_array()) return Fail(core::Errorf("scope: want an array, got {}", v.type_name()));
    for (const auto& item : v) {
      if (!item.is_object()) {
        return Fail(core::Errorf("scope: want objects, got {}", item.type_name()));
      }
      services::AccessScope::Product p;
      bool named = false;
      // A repeated "product" keeps the last string; named only records that one was given.
      auto inner = eachMember(item, "product", [&](const nlohmann::json& n) -> Result<void> {
        auto s = decodeString(n, "scope.product");
        if (!s) return Fail(s.error());
        p.Name = std::move(*s);
        named = true;
        return {};
      });
      if (!inner) return inner;
      inner = eachMember(item, "versions", [&](const nlohmann::json& vs) -> Result<void> {
        if (vs.is_null()) return {};
        if (!vs.is_array()) {
          return Fail(core::Errorf("scope.versions: want an array, got {}", vs.type_name()));
        }
        for (const auto& ver : vs) {
          auto s = decodeString(ver, "scope.versions");
          if (!s) return Fail(s.error());
          p.Versions.push_back(std::move(*s));
        }
        return {};
      });
      if (!inner) return inner;
      // An entry such as {"versions":["1"]} fails here even though its members decoded.
      if (!named) return Fail(core::Error::New("scope: every entry needs a product"));
      dst.Scope.push_back(std::move(p));
    }
    return {};
  });
}

Result<void> decodeJSON(const http::Request& r, SynonymGroupWrite& dst) {
  auto root = readBody(r);
  if (!root) return Fail(root.error());
  if (root->is_null()) return {};
  if (auto st = checkRoot(*root); !st) return st;
  return eachMember(*root, "words", [&](const nlohmann::json& v) -> Result<void> {
    // As with scope, the last "words" member alone decides the list.
    dst.Words.clear();
    if (v.is_null()) return {};
    if (!v.is_array()) return Fail(core::Errorf("words: want an array, got {}", v.type_name()));
    for (const auto& w : v) {
      auto s = decodeString(w, "words");
      if (!s) return Fail(s.error());
      dst.Words.push_back(std::move(*s));
    }
    return {};
  });
}

Result<void> decodeJSON(const http::Request& r, PersonalAccessTokenCreate& dst) {
  auto root = readBody(r);
  if (!root) return Fail(root.error());
  if (root->is_null()) return {};
  if (auto st = checkRoot(*root); !st) return st;
  auto st = eachMember(*root, "expiresAt", [&](const nlohmann::json& v) -> Result<void> {
    if (v.is_null()) return {};  // null leaves the zero time
    auto t = decodeTime(v, "expiresAt");
    if (!t) return Fail(t.error());
    dst.ExpiresAt = *t;
    return {};
  });
  // Name and Scope share one decoder. The check at the top of each pass stops on the previous
  // field's error, and the final return passes on the last field's result.
  for (auto [field, into] : {std::pair{"name", &dst.Name}, std::pair{"scope", &dst.Scope}}) {
    if (!st) return st;
    st = eachMember(*root, field, [&](const nlohmann::json& v) -> Result<void> {
      if (v.is_null()) return {};  // null keeps the default
      auto s = decodeString(v, field);
      if (!s) return Fail(s.error());
      *into = std::move(*s);
      return {};
    });
  }
  return st;
}

void writeError(http::ResponseWriter& w, const core::Error& err) {
  if (!writeServiceError(w, err)) writeInternalError(w, err);
}

}  // namespace tessary::api
