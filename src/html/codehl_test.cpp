/*
 * Tests HighlightCode and HasLanguage: the token classes for several languages, the escaping of
 * unknown languages and hostile code, whether the stylesheets cover every class the style file
 * emits with enough contrast, the logging of a failed start in a child process, and concurrent
 * calls. Source files are read relative to TESSARY_SOURCE_DIR, or else the working directory.
 */
#include "html/codehl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "html/parse.h"
#include "html/sanitize.h"

namespace tessary::html {
namespace {

bool contains(const std::string& s, std::string_view part) {
  return s.find(part) != std::string::npos;
}

// The highlighter starts once per process, so the failure is shown in a child process whose
// temporary directory cannot hold the highlighter's files: the code is still escaped, and the
// failure is logged rather than lost.
TEST(HighlightCodeDeathTest, AHighlighterThatFailsToStartIsLogged) {
  // The threadsafe style re-runs the test binary for the child, so the child starts with no engine
  // built even if other tests have already highlighted code.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In the child, TMPDIR=/proc makes mkdtemp fail, and the error's path carries the
  // tessary-srchilite- pattern; the checks are reported through the exit code, and std::_Exit ends
  // the child without running static destructors.
  EXPECT_EXIT(
      {
        setenv("TMPDIR", "/proc", 1);
        std::string logged;
        core::log::SetSink([&](std::string_view line) { logged += line; });
        std::string out = HighlightCode("go", "a < b\n");
        bool ok = contains(logged, "the highlighter failed to start") &&
                  contains(logged, "tessary-srchilite-") && contains(out, "a &lt; b") &&
                  !contains(out, "<span");
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Each case lists substrings that must appear; "c++" expects a bare <code> because its name has
// characters languageClass rejects.
TEST(HighlightCode, TokensGetShortClasses) {
  struct Case {
    std::string lang, code;
    std::vector<std::string> parts;
  } cases[] = {
      {"go",
       "func main() { x := \"s\" // c\n}\n",
       {R"(<pre class="chroma"><code class="language-go">)", R"(<span class="k">func</span>)",
        R"(<span class="s">"s"</span>)", R"(<span class="c1">// c</span>)"}},
      {"Python",
       "def f(x):\n    return 42  # answer\n",
       {R"(class="language-python")", R"(<span class="k">def</span>)",
        R"(<span class="m">42</span>)", R"(<span class="c1"># answer</span>)"}},
      {"yml",
       "key: true # c\n",
       {R"(<span class="na">key</span>)", R"(<span class="k">true</span>)"}},
      {"toml",
       "[server]\nport = 8080\n",
       {R"(<span class="cp">[server]</span>)", R"(<span class="m">8080</span>)"}},
      {"ts",
       "interface A { x: string }\n",
       {R"(<span class="k">interface</span>)", R"(<span class="kt">string</span>)"}},
      {"c++", "#include <x>\nint main() {}\n", {R"(<code>)", R"(<span class="cp">)", "&lt;x&gt;"}},
      {"rust", "fn main() {}\n", {R"(<span class="k">fn</span>)"}},
  };
  for (const auto& c : cases) {
    std::string out = HighlightCode(c.lang, c.code);
    for (const auto& p : c.parts)
      EXPECT_TRUE(contains(out, p)) << c.lang << ": " << p << "\n" << out;
    // Every output ends with the wrapper's closing tags; the sanitiser check below compares
    // positions, which also holds when both are absent.
    EXPECT_TRUE(out.ends_with("</code></pre>")) << out;
    // The block passes the page sanitiser with its classes.
    EXPECT_EQ(Sanitize(UserContentPolicy(), out).find("class=\"k"), out.find("class=\"k")) << out;
  }
}

TEST(HighlightCode, UnknownLanguagesAndHostileCodeAreEscaped) {
  // An empty language gives no class and plain escaped text.
  EXPECT_EQ(HighlightCode("", "a < b && c\n"),
            "<pre class=\"chroma\"><code>a &lt; b &amp;&amp; c\n</code></pre>");
  EXPECT_EQ(HighlightCode("nosuchlang", "<b>x</b>"),
            "<pre class=\"chroma\"><code "
            "class=\"language-nosuchlang\">&lt;b&gt;x&lt;/b&gt;</code></pre>");
  // A name with a quote and a space gets no class attribute at all, so it cannot add attributes.
  EXPECT_EQ(HighlightCode("\" onclick=\"x", "y"), "<pre class=\"chroma\"><code>y</code></pre>");
  EXPECT_FALSE(HasLanguage("nosuchlang"));
  EXPECT_TRUE(HasLanguage("YAML"));
  // For known languages too, parsing the output back gives one pre holding one code, no script
  // element, and text equal to the code, so the code's own closing tags and entities stay text.
  for (std::string lang : {"go", "html", "js", "sh", "json", "xml"}) {
    const std::string code = "</code></pre><script>alert(\"x\")</script>&amp;\n";
    std::string out = HighlightCode(lang, code);
    // One pre > code block whose text is exactly the code.
    auto f = ParseFragment(out);
    ASSERT_TRUE(f.has_value());
    ASSERT_EQ((*f)->ChildCount(), 1u) << out;
    const Node* pre = (*f)->Child(0);
    ASSERT_TRUE(pre->IsElement("pre") && pre->ChildCount() == 1 && pre->Child(0)->IsElement("code"))
        << out;
    EXPECT_EQ(pre->TextContent(), code) << lang;
    EXPECT_TRUE((*f)->FindElements("script").empty()) << out;
  }
}

// A missing file reads as "", which the ASSERT_FALSE checks below catch.
std::string readSource(const std::string& rel) {
  const char* root = std::getenv("TESSARY_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/" + rel);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every class the style file can emit has its rule in the stylesheet, under the wrapper class.
TEST(HighlightCode, StylesheetCoversEveryTokenClass) {
  std::string style = readSource("src/html/srchilite/tessary.style");
  std::string css = readSource("static/css/highlight.css");
  std::string app = readSource("static/css/app.css");
  ASSERT_FALSE(style.empty());
  ASSERT_FALSE(css.empty());
  ASSERT_FALSE(app.empty());
  // Rules name colours by role; the light scheme's values are the stylesheet's own.
  EXPECT_TRUE(
      contains(css, ".chroma { background-color: var(--code-bg); color: var(--code-fg); }"));
  EXPECT_TRUE(contains(css, ".chroma .k { color: var(--code-keyword); font-weight: bold; }"));
  EXPECT_TRUE(contains(css, ".chroma .s { color: var(--code-string); }"));
  EXPECT_TRUE(contains(css, ".chroma .c1 { color: var(--code-comment); font-style: italic; }"));
  EXPECT_TRUE(contains(css, "--code-bg: #f0f0f0;"));
  EXPECT_TRUE(contains(css, "--code-keyword: #007020;"));
  EXPECT_TRUE(contains(css, "--code-string: #4070a0;"));
  // Numbers and comments darkened from the published style (#40a070, #60a0b0) to 4.5:1.
  EXPECT_TRUE(contains(css, "--code-number: #307955;"));
  EXPECT_TRUE(contains(css, "--code-comment: #44717c;"));
  // Matches style-file entries such as a line of names followed by a quoted class and ';'; each
  // captured class must have a .chroma rule, and classes > 10 guards against a pattern that
  // matches nothing.
  std::regex entry(R"re(\n\s*[a-z_, ]+\s+"([a-z0-9]+)";)re");
  int classes = 0;
  for (auto it = std::sregex_iterator(style.begin(), style.end(), entry);
       it != std::sregex_iterator(); ++it) {
    ++classes;
    std::string cls = (*it)[1];
    EXPECT_TRUE(contains(css, ".chroma ." + cls + " {")) << cls;
  }
  EXPECT_GT(classes, 10);

  // Relative luminance of a six-digit hex colour given without '#': each channel is linearised
  // from sRGB, then weighted.
  auto luminance = [](const std::string& hex) {
    double rgb[3];
    for (int i = 0; i < 3; ++i) {
      double c = std::stoi(hex.substr(static_cast<size_t>(i) * 2, 2), nullptr, 16) / 255.0;
      rgb[i] = c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
    return 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
  };
  // The colours of one scheme (the custom properties of the block that starts at `from`).
  auto scheme = [](const std::string& text, std::string_view from) {
    std::map<std::string, std::string> out;
    // A missing `from` returns an empty map, which then fails the bg assertion.
    const size_t start = text.find(from);
    if (start == std::string::npos) return out;
    // The block runs to the first '}' after `from`, so only that scheme's properties are read.
    const std::string block = text.substr(start, text.find('}', start) - start);
    std::regex prop(R"re(--code-([a-z]+): #([0-9a-f]{6});)re");
    for (auto it = std::sregex_iterator(block.begin(), block.end(), prop);
         it != std::sregex_iterator(); ++it) {
      out[(*it)[1]] = (*it)[2];
    }
    return out;
  };
  // In both schemes every colour a rule uses is set and reaches 4.5:1 against the block.
  std::regex used(R"re(color: var\(--code-([a-z]+)\))re");
  // The light scheme comes from the :root block of highlight.css and the dark one from app.css;
  // every colour that highlight.css uses is checked against that scheme's background.
  for (const auto& colours :
       {scheme(css, ":root {"), scheme(app, ":root[data-theme=\"dark\"] {")}) {
    ASSERT_TRUE(colours.contains("bg"));
    const double background = luminance(colours.at("bg"));
    for (auto it = std::sregex_iterator(css.begin(), css.end(), used); it != std::sregex_iterator();
         ++it) {
      const std::string role = (*it)[1];
      // The pattern also matches "background-color: var(--code-bg)", so bg is skipped rather than
      // compared with itself.
      if (role == "bg") continue;
      ASSERT_TRUE(colours.contains(role)) << role;
      const double l = luminance(colours.at(role));
      // The contrast ratio: the lighter luminance plus 0.05 over the darker plus 0.05.
      const double ratio = (std::max(l, background) + 0.05) / (std::min(l, background) + 0.05);
      EXPECT_GE(ratio, 4.5) << role << " " << colours.at(role) << " on " << colours.at("bg");
    }
  }
}

TEST(HighlightCode, ConcurrentCalls) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (int i = 0; i < 8; ++i) {
    // Each thread writes only its own results slot, so the engine is the only state the threads
    // share.
    threads.emplace_back([&, i] {
      for (int j = 0; j < 20; ++j) results[i] = HighlightCode(i % 2 ? "go" : "python", "x = 1\n");
    });
  }
  for (auto& t : threads) t.join();
  // Every thread's last result has the number highlighted, so none fell back to plain text.
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(contains(results[i], "<span class=\"m\">1</span>"));
}

}  // namespace
}  // namespace tessary::html
