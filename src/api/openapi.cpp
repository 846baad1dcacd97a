/*
 * Serves the API's OpenAPI document and the documentation viewer. decodedSpec joins the embedded
 * pieces and decodes them once through decodeSpec, keeping either the text or the error. GetSpec
 * parses that text again on each call with parseSpec, which uses checkRefs and cleanPath to refuse
 * any reference leading outside the document. openAPISpecHandler turns a getter into the JSON
 * handler, and RegisterSwaggerUI mounts the viewer's embedded files behind restrictive headers.
 */
#include "api/openapi.h"

#include <mutex>
#include <utility>
#include <vector>

#include "api/json.h"
#include "api/openapi_embedded.h"
#include "core/crypto.h"
#include "embed/swagger_ui_fs.h"

namespace tessary::api {

namespace {

// Cleans a relative or absolute slash-separated path: "//" and "." segments dropped, ".."
// removing the segment before it (never above the root), "." for an empty result.
std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p.front() == '/';
  std::vector<std::string_view> out;
  size_t i = 0;
  // Running until i passes the end handles the last segment; a trailing "/" yields one empty
  // segment that is dropped.
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    if (seg.empty() || seg == ".") {
    } else if (seg == "..") {
      // A ".." that was kept is never cancelled by a later "..", so "../../x" stays as it is.
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(seg);
      }
    } else {
      out.push_back(seg);
    }
    i = j + 1;
  }
  std::string s = rooted ? "/" : "";
  for (size_t k = 0; k < out.size(); ++k) {
    if (k) s += '/';
    s += out[k];
  }
  return s.empty() ? "." : s;
}

// Fails on the first "$ref" that points outside the document.
Result<void> checkRefs(const nlohmann::ordered_json& node) {
  if (node.is_object()) {
    for (const auto& [k, v] : node.items()) {
      if (k == "$ref" && v.is_string()) {
        const auto& ref = v.get_ref<const std::string&>();
        // Only references starting with "#" are local. "common.json#/Pet" fails with "path not
        // found: common.json", because the part from "#" on is cut before cleaning.
        if (!ref.starts_with("#")) {
          std::string_view path = std::string_view(ref).substr(0, ref.find('#'));
          return Fail(core::Errorf("path not found: {}", cleanPath(path)));
        }
      }
      // Every value is searched, in document order, so the first external reference met is the one
      // reported.
      if (auto st = checkRefs(v); !st) return st;
    }
  } else if (node.is_array()) {
    for (const auto& v : node) {
      if (auto st = checkRefs(v); !st) return st;
    }
  }
  return {};
}

// The embedded document, decoded once.
const Result<std::string>& decodedSpec() {
  // A function-local static is initialized once even when several threads make the first call
  // together, so a decoding failure is kept and returned on every later call.
  static const Result<std::string> decoded = [] {
    std::string encoded;
    for (std::string_view piece : embedded::kSpecPieces) encoded += piece;
    return decodeSpec(encoded);
  }();
  return decoded;
}

}  // namespace

Result<std::string> decodeSpec(std::string_view encoded) {
  auto zipped = core::Base64Decode(encoded);
  if (!zipped) return Fail(core::Wrap(zipped.error(), "error base64 decoding spec"));
  auto text = core::InflateRaw(*zipped);
  if (!text) return Fail(core::Wrap(text.error(), "read flate"));
  return text;
}

Result<nlohmann::ordered_json> parseSpec(std::string_view text) {
  nlohmann::ordered_json doc =
      nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return Fail(core::Error::New("parse openapi document: malformed JSON"));
  if (!doc.is_object()) return Fail(core::Error::New("parse openapi document: not an object"));
  if (auto st = checkRefs(doc); !st) return Fail(st.error());
  return doc;
}

Result<nlohmann::ordered_json> GetSpec() {
  const auto& decoded = decodedSpec();
  if (!decoded) return Fail(decoded.error());
  return parseSpec(*decoded);
}

http::Handler openAPISpecHandler(std::function<Result<nlohmann::ordered_json>()> get) {
  return [get = std::move(get)](http::ResponseWriter& w, http::Request&) {
    auto doc = get();
    if (!doc) return writeInternalError(w, doc.error());
    writeJSON(w, 200, *doc);
  };
}

void handleOpenAPISpec(http::ResponseWriter& w, http::Request& r) {
  // The handler is built on the first request and reused for every later one.
  static const http::Handler h = openAPISpecHandler(GetSpec);
  h(w, r);
}

void RegisterSwaggerUI(http::Mux& mux) {
  // The bare path only redirects; the files are served by the trailing-slash route below.
  mux.Handle("GET /api/docs", http::RedirectHandler("/api/docs/", 301));
  // StripPrefix maps "/api/docs/index.html" to "/index.html" inside the embedded file system.
  http::Handler files = http::StripPrefix("/api/docs", http::FileServer(embed::swagger_ui_fs()));
  // The viewer runs only its own scripts (the start-up call is a file of its own), may not be
  // framed, and talks only to this site. Its components set inline styles.
  mux.Handle("GET /api/docs/",
             [files = std::move(files)](http::ResponseWriter& w, http::Request& r) {
               // The headers are set before the file server runs, so every file answer carries
               // them.
               http::HeaderMap& h = w.Header();
               h.Set("Content-Security-Policy",
                     "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                     "img-src 'self' data:; font-src 'self' data:; connect-src 'self'; "
                     "frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
               h.Set("X-Frame-Options", "DENY");
               h.Set("X-Content-Type-Options", "nosniff");
               h.Set("Referrer-Policy", "no-referrer");
               files(w, r);
             });
}

}  // namespace tessary::api
