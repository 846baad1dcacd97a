#include "search/analysis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessary::search {
namespace {

using Terms_ = std::vector<std::string>;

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

TEST(AnalysisTest, PositionsCountDroppedWordsAndOffsetsPointIntoText) {
  std::vector<Token> toks = Analyze(Analyzer::kDocsEn, "the quick.fox's");
  ASSERT_EQ(toks.size(), 2u);
  EXPECT_EQ(toks[0], (Token{"quick", 1, 4, 9}));
  EXPECT_EQ(toks[1], (Token{"fox", 2, 10, 15}));
}

}  // namespace
}  // namespace tessary::search
