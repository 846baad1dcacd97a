/*
 * Implements the Html writer by appending to one string buffer. Open and Element build on Attr and
 * Text, which both escape through core::AppendEscapedHTML, while Raw appends unchanged.
 */
#include "web/views/html_writer.h"

#include <array>

#include "core/strings.h"
#include "core/url.h"

namespace tessary::web::views {

std::string SafeURL(std::string_view url) {
  // The scheme a browser would see decides: none (a relative reference) or a web, mail or
  // telephone scheme keeps the address as written.
  const core::BrowserLink link = core::ReadLink(url);
  static constexpr std::array<std::string_view, 5> kAllowed = {"", "http", "https", "mailto",
                                                               "tel"};
  for (auto allowed : kAllowed) {
    if (link.scheme == allowed) return std::string(url);
  }
  return std::string(kUnsafeURL);
}

void Html::Text(std::string_view s) { core::AppendEscapedHTML(out_, s); }

void Html::Attr(std::string_view name, std::string_view value) {
  // Only the value is escaped; the attribute name is written as given.
  out_.push_back(' ');
  out_ += name;
  out_ += "=\"";
  core::AppendEscapedHTML(out_, value);
  out_.push_back('"');
}

void Html::Raw(std::string_view s) { out_ += s; }

void Html::Open(std::string_view tag, Attrs attrs) {
  out_.push_back('<');
  out_ += tag;
  for (const auto& [name, value] : attrs) Attr(name, value);
  out_.push_back('>');
}

void Html::Close(std::string_view tag) {
  out_ += "</";
  out_ += tag;
  out_.push_back('>');
}

void Html::Element(std::string_view tag, Attrs attrs, std::string_view text) {
  Open(tag, attrs);
  Text(text);
  Close(tag);
}

}  // namespace tessary::web::views
