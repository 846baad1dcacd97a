// Rendering a page as HTML.
#include <string>

#include "docs/document.h"

namespace tessary::docs {
namespace {

std::string escapeText(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

Result<std::string> Document::HTML() const {
  if (Format == "markdown" || Format == "html") {
    return Fail(core::Errorf("render {}: not available yet", Format));
  }
  return "<pre>" + escapeText(Body) + "</pre>";
}

}  // namespace tessary::docs
