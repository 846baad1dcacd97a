// Html: the writer that page components write their markup to.
//
// A component is a function of its data that writes escaped HTML to an Html writer and returns
// an error only when it could not finish (the request was cancelled before it started):
//
//   Result<void> Greeting(Html& out, const std::string& name) {
//     if (auto err = out.Check()) return Fail(*err);
//     out.Open("p", {{"class", "greeting"}});
//     out.Text("Hello, " + name);                     // escaped
//     out.Close("p");
//     out.Open("a", {{"class", "link"}, {"href", SafeURL(profile_url)}});  // filtered href
//     return {};
//   }
//
// Text and attribute values are always escaped; Raw writes markup as given and is used only
// where raw HTML is meant (the doctype, markup produced by the sanitiser). A frame composes
// around a child by calling it between its own opening and closing parts.
//
// An Html writer belongs to one render; it is not safe for concurrent use.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/context.h"
#include "core/error.h"
#include "core/strings.h"

namespace tessary::web::views {

// Escapes text or an attribute value: & < > " ' become &amp; &lt; &gt; &#34; &#39;.
using core::EscapeHTML;

// What an href built from data is replaced with when its scheme is not allowed.
inline constexpr std::string_view kUnsafeURL = "about:invalid#blocked";

// The URL safety filter for addresses built from data: relative references and the schemes
// http, https, mailto and tel pass unchanged; any other scheme ("javascript:", "data:", also
// when disguised by case, leading spaces or embedded tabs and newlines) gives kUnsafeURL.
std::string SafeURL(std::string_view url);

class Html {
 public:
  using Attrs = std::initializer_list<std::pair<std::string_view, std::string_view>>;

  // A writer whose components stop with `ctx`'s error once it is cancelled.
  explicit Html(core::Context ctx = core::Context::Background()) : ctx_(std::move(ctx)) {}

  // The context's error when the render should stop (cancelled or past its deadline), else
  // nullopt. Every component calls this first.
  std::optional<Error> Check() const { return ctx_.Err(); }

  // Escaped text.
  void Text(std::string_view s);
  // ` name="value"` with the value escaped; for use inside a start tag written with Raw.
  void Attr(std::string_view name, std::string_view value);
  // Markup exactly as given. Only for markup this program made or sanitised.
  void Raw(std::string_view s);

  // `<tag name="value" ...>`; attribute values escaped.
  void Open(std::string_view tag, Attrs attrs = {});
  // `</tag>`.
  void Close(std::string_view tag);
  // A void element (`<input ...>`, `<meta ...>`): the start tag only.
  void Void(std::string_view tag, Attrs attrs = {}) { Open(tag, attrs); }
  // `<tag attrs>text</tag>` with the text escaped.
  void Element(std::string_view tag, Attrs attrs, std::string_view text);

  const std::string& str() const { return out_; }
  // The markup written so far; the writer starts again empty.
  std::string Take() {
    std::string s = std::move(out_);
    out_.clear();
    return s;
  }

 private:
  core::Context ctx_;
  std::string out_;
};

}  // namespace tessary::web::views
