#include "web/views/html_writer.h"

#include <array>

#include "core/strings.h"

namespace tessary::web::views {

namespace {

bool isSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string SafeURL(std::string_view url) {
  // Read the address as a browser would: leading controls and spaces are dropped, tabs and
  // newlines anywhere are ignored.
  std::string seen;
  size_t i = 0;
  while (i < url.size() && static_cast<unsigned char>(url[i]) <= 0x20) ++i;
  for (; i < url.size(); ++i) {
    if (url[i] == '\t' || url[i] == '\n' || url[i] == '\r') continue;
    seen.push_back(url[i]);
  }
  // A scheme is a run of scheme characters before the first ":", ahead of any "/", "?" or "#".
  const size_t colon = seen.find(':');
  const size_t stop = seen.find_first_of("/?#");
  if (colon == std::string::npos || (stop != std::string::npos && stop < colon)) {
    return std::string(url);  // relative reference
  }
  std::string scheme;
  for (size_t k = 0; k < colon; ++k) {
    if (!isSchemeChar(seen[k], k == 0)) return std::string(kUnsafeURL);
    scheme.push_back(lower(seen[k]));
  }
  static constexpr std::array<std::string_view, 4> kAllowed = {"http", "https", "mailto", "tel"};
  for (auto allowed : kAllowed) {
    if (scheme == allowed) return std::string(url);
  }
  return std::string(kUnsafeURL);
}

void Html::Text(std::string_view s) { core::AppendEscapedHTML(out_, s); }

void Html::Attr(std::string_view name, std::string_view value) {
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
