/*
 * Checks the three analysers and the identifier extractor against tables of input text and the
 * terms expected from each, plus the positions and byte offsets that Analyze reports. Each table
 * row is checked on its own, with the input text printed when it fails.
 */
#include "search/analysis.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tessary::search {
namespace {

using Terms_ = std::vector<std::string>;

// Shows what each analyser keeps: kDocsEn stems and drops stop words and possessives, including
// curly and fullwidth apostrophes. kDocsRaw lowercases, splits at punctuation and skips invalid
// bytes without losing the words around them. kKeyword keeps the whole text as one term and yields
// nothing for empty text.
TEST(AnalysisTest, Tokens) {
  struct Case {
    Analyzer a;
    std::string text;
    Terms_ want;
  };
  const Case cases[] = {
      {Analyzer::kDocsEn, "Connections", {"connect"}},
      {Analyzer::kDocsEn, "connection's", {"connect"}},
      {Analyzer::kDocsEn, "connection\u2019s CONNECTION\uFF07S", {"connect", "connect"}},
      {Analyzer::kDocsEn, "the and", {}},
      {Analyzer::kDocsRaw, "the and", {"the", "and"}},
      {Analyzer::kDocsEn, "Running quickly", {"run", "quickli"}},
      {Analyzer::kDocsRaw, "os.path.join", {"os", "path", "join"}},
      {Analyzer::kDocsRaw,
       "pg_dump /usr/bin host:8080",
       {"pg", "dump", "usr", "bin", "host", "8080"}},
      {Analyzer::kDocsRaw, "x86_64 v2.0 3.14", {"x86", "64", "v2", "0", "3", "14"}},
      {Analyzer::kDocsRaw, "e-mail, (ok)!", {"e", "mail", "ok"}},
      {Analyzer::kDocsRaw, "Über GRÖSSE", {"über", "grösse"}},
      {Analyzer::kDocsRaw, "日本語", {"日本語"}},
      {Analyzer::kDocsRaw, "!!! ... --", {}},
      {Analyzer::kDocsRaw, "", {}},
      {Analyzer::kDocsRaw,
       std::string("ab\xff\xfe"
                   "cd"),
       {"ab", "cd"}},
      {Analyzer::kDocsEn, "don't stop", {"stop"}},
      {Analyzer::kKeyword, "Foo Bar/1.0", {"Foo Bar/1.0"}},
      {Analyzer::kKeyword, "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Terms(c.a, c.text), c.want) << c.text;
  }
}

// Dotted names also yield each shorter suffix that is still an identifier, such as "path.join",
// but never a single plain word like "join". All results are lowercased.
TEST(AnalysisTest, Identifiers) {
  const std::pair<std::string, Terms_> cases[] = {
      {"Call re.sub() or os.path.join(a, b).", {"re.sub", "os.path.join", "path.join"}},
      {"max_connections (integer)", {"max_connections"}},
      {"docker build --build-arg KEY=v", {"build-arg"}},
      {"Edit daemon.json.", {"daemon.json"}},
      {"django.views.decorators.cache.cache_page",
       {"django.views.decorators.cache.cache_page", "views.decorators.cache.cache_page",
        "decorators.cache.cache_page", "cache.cache_page", "cache_page"}},
      {"Net.createServer and x86_64", {"net.createserver", "x86_64"}},
      {"Über_Größe", {"über_größe"}},
      // Words, numbers and lone joints are no identifiers.
      {"plain words, 3.14 and 1-2; _private __ -v a. .b", {}},
      {"__init__ name__startswith", {"name__startswith"}},
      {"", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(Identifiers(text), want) << text;
  // Hostile input: invalid bytes and a run too long to be a name.
  EXPECT_EQ(Identifiers("a\xff.b c\xc3"), (Terms_{}));
  // A 300-byte run followed by ".b" yields nothing, not a shortened name.
  EXPECT_EQ(Identifiers(std::string(300, 'a') + ".b"), (Terms_{}));
}

// The stop word "the" still takes position 0, so "quick" is at 1. Offsets are byte ranges into the
// text: "quick" covers [4, 9), and "fox" covers [10, 15), which includes its dropped "'s".
TEST(AnalysisTest, PositionsCountDroppedWordsAndOffsetsPointIntoText) {
  std::vector<Token> toks = Analyze(Analyzer::kDocsEn, "the quick.fox's");
  ASSERT_EQ(toks.size(), 2u);
  EXPECT_EQ(toks[0], (Token{"quick", 1, 4, 9}));
  EXPECT_EQ(toks[1], (Token{"fox", 2, 10, 15}));
}

}  // namespace
}  // namespace tessary::search
