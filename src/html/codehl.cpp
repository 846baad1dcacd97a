#include "html/codehl.h"

#include "html/render.h"

namespace tessary::html {

std::string HighlightCode(std::string_view language, std::string_view code) {
  (void)language;
  return "<pre class=\"chroma\"><code>" + EscapeText(code) + "</code></pre>";
}

bool HasLanguage(std::string_view) { return false; }

}  // namespace tessary::html
