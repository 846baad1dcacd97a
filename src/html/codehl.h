// Syntax highlighting of code blocks, with CSS classes instead of inline styles.
//
//   HighlightCode("go", "func main() {}\n") ==
//     <pre class="chroma"><code class="language-go"><span class="kd">func</span> ...</code></pre>
//
// The block wrapper carries the class "chroma" (static/css/highlight.css scopes its rules under
// it); tokens are spans with short classes: k keyword, kt type, kc constant, s string, se escape,
// c1 comment, cp preprocessor, m number, o operator, p punctuation, nf function, nc class, nb
// builtin, nt tag, na attribute, nv variable, gh/gd/gi for diff headers, deletions, insertions.
// Text is escaped; the output is safe to insert and passes the user-content sanitiser unchanged.
//
// Unknown or empty languages give the same wrapper around the plain escaped code. Never fails.
// Safe to call from any number of threads (calls into the highlighting library are serialised).
#pragma once

#include <string>
#include <string_view>

namespace tessary::html {

// The highlighted block for `code` in `language` (a fenced block's info word: "go", "Python",
// "c++", "yml"...). Language names are case-insensitive.
std::string HighlightCode(std::string_view language, std::string_view code);

// True when `language` has a highlighter (HighlightCode would produce token spans).
bool HasLanguage(std::string_view language);

}  // namespace tessary::html
