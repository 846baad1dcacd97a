#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "search/fragment.h"
#include "search/index.h"
#include "search/pieces.h"
#include "search/query.h"
#include "search/query_build.h"
#include "search/suggest.h"

namespace tessary::search {
namespace {

using Strings = std::vector<std::string>;

TEST(QueryTest, ParseText) {
  struct Case {
    std::string text;
    ParsedText want;
  };
  const Case cases[] = {
      {"install \"getting started\" -beta", {{"install", "-beta"}, {"getting started"}}},
      {"\"getting started", {{"getting", "started"}, {}}},
      {"  a\tb\u00a0c  ", {{"a", "b", "c"}, {}}},
      {"\"\"\"\" \"  \"", {{}, {}}},
      {"x\"y z\"w", {{"x", "w"}, {"y z"}}},
      {"", {{}, {}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseText(c.text), c.want) << c.text;
}

TEST(QueryTest, QuotedPieces) {
  using P = TextPiece;
  struct Case {
    std::string text;
    std::vector<TextPiece> want;
  };
  const Case cases[] = {
      {"", {}},
      {"ab  \"c d\"e",
       {{P::kWord, "ab"},
        {P::kSpace, "  "},
        {P::kQuote, "\""},
        {P::kWord, "c"},
        {P::kSpace, " "},
        {P::kWord, "d"},
        {P::kQuote, "\""},
        {P::kWord, "e"}}},
      {"\"\"", {{P::kQuote, "\""}, {P::kQuote, "\""}}},
      // Non-ASCII white space separates; a byte that is not UTF-8 is part of a word.
      {"\u00e9t\u00e9\t\u00a0x\xff y\xc3",
       {{P::kWord, "\u00e9t\u00e9"},
        {P::kSpace, "\t\u00a0"},
        {P::kWord, "x\xff"},
        {P::kSpace, " "},
        {P::kWord, "y\xc3"}}},
  };
  for (const Case& c : cases) {
    std::vector<TextPiece> got = quotedPieces(c.text);
    ASSERT_EQ(got.size(), c.want.size()) << c.text;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, c.want[i].kind) << c.text << " piece " << i;
      EXPECT_EQ(got[i].text, c.want[i].text) << c.text << " piece " << i;
    }
  }
}

TEST(QueryTest, FuzzyDistance) {
  const std::pair<std::string, int> cases[] = {
      {"api", 0}, {"kube", 1}, {"instal", 1},       {"configurat", 2}, {"ipv6", 0},
      {"x86", 0}, {"über", 1}, {"abc\u0663def", 0}, {"", 0},
  };
  for (const auto& [w, d] : cases) EXPECT_EQ(fuzzyDistance(w), d) << w;
}

TEST(QueryTest, IncompleteTerm) {
  struct Case {
    std::string text;
    std::optional<Incomplete> want;
  };
  const Case cases[] = {
      {"open config.yam", Incomplete{{"config"}, "yam"}},
      {"kube", Incomplete{{}, "kube"}},
      {"kube ", std::nullopt},
      {"ab", std::nullopt},
      {"\"getting started\"", std::nullopt},
      {"\"getting started", Incomplete{{}, "started"}},
      {"", std::nullopt},
      {"...", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(incompleteTerm(c.text), c.want) << c.text;
}

TEST(QueryTest, PlanDecisions) {
  struct Case {
    Strength s;
    Query q;
    std::optional<Plan> want;
  };
  const Case cases[] = {
      {Strength::kExact, {.Text = ""}, std::nullopt},
      {Strength::kExact, {.Text = "the and"}, std::nullopt},
      {Strength::kExact, {.Text = "!!! ..."}, std::nullopt},
      // Exact: no distances, no prefix.
      {Strength::kExact,
       {.Text = "instal kube"},
       Plan{{{"instal", 0, {}}, {"kube", 0, {}}}, {}, "instal kube", {}}},
      // Tolerant: distances per word; the last word is a prefix.
      {Strength::kTolerant,
       {.Text = "api instal kube"},
       Plan{{{"api", 0, {}}, {"instal", 1, {}}, {"kube", 1, Incomplete{{}, "kube"}}},
            {},
            "api instal kube",
            {}}},
      {Strength::kTolerant,
       {.Text = "ipv6 configuration "},
       Plan{{{"ipv6", 0, {}}, {"configuration", 2, {}}}, {}, "ipv6 configuration", {}}},
      // A stop word typed last lends its prefix to the last kept term.
      {Strength::kTolerant,
       {.Text = "install the"},
       Plan{{{"install", 1, Incomplete{{}, "the"}}}, {}, "install", {}}},
      // Phrases, filters; a version without a product is ignored.
      {Strength::kExact,
       {.Text = "\"getting started\" guide",
        .Product = "server",
        .Version = "2.1",
        .Book = "admin"},
       Plan{{{"guide", 0, {}}},
            {"getting started"},
            "guide getting started",
            {{Filter::kPV, "server/2.1"}, {Filter::kBook, "admin"}}}},
      {Strength::kExact,
       {.Text = "guide", .Product = "server"},
       Plan{{{"guide", 0, {}}}, {}, "guide", {{Filter::kProduct, "server"}}}},
      {Strength::kExact,
       {.Text = "guide", .Version = "2.1"},
       Plan{{{"guide", 0, {}}}, {}, "guide", {}}},
      // Identifiers: each whole, and the leading parts of dotted ones.
      {Strength::kExact,
       {.Text = "os.path.join() max_connections re.sub"},
       Plan{{{"os.path.join()", 0, {}, {"os.path.join"}},
             {"max_connections", 0, {}, {"max_connections"}},
             {"re.sub", 0, {}, {"re.sub"}}},
            {},
            "os.path.join() max_connections re.sub",
            {},
            {"os", "os.path", "os.path.join", "re", "re.sub"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(plan(c.s, c.q), c.want) << c.q.Text;
  // Every word of a text within the 500-character limit takes part, the last one as a prefix:
  // 245 one-letter words, a phrase and a last word make 500 characters.
  std::string full;
  for (int i = 0; i < 245; ++i) full += std::string(1, "xzqkwv"[i % 6]) + " ";
  full += "\"x y\" kube";
  ASSERT_EQ(full.size(), 500u);
  auto fullPlan = plan(Strength::kTolerant, {.Text = full});
  ASSERT_TRUE(fullPlan.has_value());
  EXPECT_EQ(fullPlan->terms.size(), 246u);
  EXPECT_EQ(fullPlan->phrases, std::vector<std::string>{"x y"});
  EXPECT_TRUE(fullPlan->terms.back().prefix.has_value());
  // A longer text handed in directly: its first kMaxQueryWords words, and no prefix.
  std::string many;
  for (int i = 0; i < 300; ++i) many += "word" + std::to_string(i) + " ";
  many += "\"a phrase\" kube";
  auto longPlan = plan(Strength::kTolerant, {.Text = many});
  ASSERT_TRUE(longPlan.has_value());
  EXPECT_EQ(longPlan->terms.size(), kMaxQueryWords);
  EXPECT_TRUE(longPlan->phrases.empty());
  EXPECT_FALSE(longPlan->terms.back().prefix.has_value());

  EXPECT_TRUE(canBeTolerant("kube"));
  EXPECT_TRUE(canBeTolerant("api server"));
  EXPECT_FALSE(canBeTolerant("api x86 "));
  EXPECT_FALSE(canBeTolerant("ab"));
}

TEST(QueryTest, Outcome) {
  core::Error unavailable = core::Wrap(ErrIndexUnavailable, "search");
  core::Error other = core::Error::New("boom");
  Result none, fuzzy, hits;
  fuzzy.Total = hits.Total = 3;
  fuzzy.Fuzzy = true;
  EXPECT_EQ(Outcome(&unavailable, hits), "unavailable");
  EXPECT_EQ(Outcome(&other, hits), "error");
  EXPECT_EQ(Outcome(nullptr, none), "none");
  EXPECT_EQ(Outcome(nullptr, fuzzy), "approximate");
  EXPECT_EQ(Outcome(nullptr, hits), "hits");
}

TEST(SuggestTest, EditDistance) {
  const std::tuple<std::u32string, std::u32string, int, int> cases[] = {
      {U"kitten", U"sitting", 3, 3},
      {U"kitten", U"sitting", 2, 3},
      {U"abc", U"abc", 0, 0},
      {U"a", U"abcd", 1, 2},
      {U"über", U"uber", 1, 1},
      // A swap of two neighbouring characters is one edit, anywhere in the word and twice.
      {U"ab", U"ba", 2, 1},
      {U"pickel", U"pickle", 1, 1},
      {U"serailize", U"serialize", 1, 1},
      {U"abcdef", U"badcfe", 3, 3},
      {U"abcdef", U"badcfe", 2, 3},
      {U"üb", U"bü", 1, 1},
      // No substring is edited twice: ca to abc is not a swap followed by an insertion.
      {U"ca", U"abc", 3, 3},
  };
  for (const auto& [a, b, k, want] : cases) EXPECT_EQ(editDistance(a, b, k), want);
  // Bytes, for ASCII words, and edits far from the diagonal of long words.
  const std::tuple<std::string, std::string, int, int> bytes[] = {
      {"kitten", "sitting", 3, 3},          {"kitten", "sitting", 2, 3},
      {"serailize", "serialize", 1, 1},     {"ca", "abc", 3, 3},
      {"abcdefghij", "bacdefghji", 2, 2},   {"abcdefghij", "bacdefghji", 1, 2},
      {"xabcdefghij", "abcdefghijx", 2, 2}, {"xabcdefghij", "abcdefghijx", 1, 2},
      {"abcdefghij", "abcdefghij", 0, 0},   {"abcdefghij", "abcdefghi", 0, 1},
  };
  for (const auto& [a, b, k, want] : bytes) {
    EXPECT_EQ(editDistance(a, b, k), want) << a << " " << b << " " << k;
    EXPECT_EQ(editDistance(ToCodePoints(a), ToCodePoints(b), k), want) << a << " " << b << " " << k;
  }
}

TEST(SuggestTest, VocabularyAndCorrect) {
  Vocabulary v = Vocabulary::Build({{"installation", 5},
                                    {"install", 9},
                                    {"configure", 2},
                                    {"configura", 2},  // equal count, closer wins for configurx
                                    {"single", 1},     // a count of 1 is dropped
                                    {"x86y", 4},       // not a word
                                    {"abc", 7},        // too short
                                    {"abcdefghij", 3},
                                    {"abcdefghkl", 8}});
  EXPECT_EQ(v.sorted(), (Strings{"abcdefghij", "abcdefghkl", "configura", "configure", "install",
                                 "installation"}));
  EXPECT_TRUE(v.hasPrefix("instal"));
  EXPECT_TRUE(v.hasPrefix("install"));
  EXPECT_FALSE(v.hasPrefix("installs"));
  EXPECT_EQ(v.best("configurx", 1), "configura");
  // The higher count wins over the closer word.
  EXPECT_EQ(v.best("abcdefghix", 2), "abcdefghkl");
  const std::pair<std::string, std::string> cases[] = {
      {"instalation", "installation"},
      {"Instalation  guide", "installation  guide"},
      {"instal", ""},                      // begins a vocabulary word
      {"isntall guide", "install guide"},  // a swap is one edit
      {"\"instalation\" instalation", "\"instalation\" installation"},
      {"\"instalation\"", ""},
      {"installation", ""},
      {"ipv6 zzzzzz", ""},
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(v.correct(text), want) << text;
}

TEST(FragmentTest, Fragments) {
  Marks m;
  m.stems = {"connect"};
  m.prefixes = {"kube"};
  EXPECT_EQ(Fragment("Connections & <Kubernetes>", m),
            "<mark>Connections</mark> &amp; &lt;<mark>Kubernetes</mark>&gt;");
  EXPECT_EQ(Fragment("connection's end", m), "<mark>connection&#39;s</mark> end");
  // Found by fuzzing: a word with an apostrophe whose pieces include a stop word.
  EXPECT_EQ(Fragment("an'i don't connection's", m),
            "an&#39;i don&#39;t <mark>connection&#39;s</mark>");
  EXPECT_EQ(Fragment("nothing here", m), "nothing here");
  std::string longText(300, 'x');
  EXPECT_EQ(Fragment(longText, m), std::string(200, 'x') + "\u2026");
  std::string text = std::string(250, ' ') + "we connect here " + std::string(250, 'y');
  std::string f = Fragment(text, m);
  EXPECT_TRUE(f.starts_with("\u2026")) << f;
  EXPECT_TRUE(f.ends_with("\u2026")) << f;
  EXPECT_NE(f.find("we <mark>connect</mark> here"), std::string::npos) << f;

  // One memo over the fragments of a search gives each the marks it has alone.
  MatchMemo memo;
  const std::string texts[] = {"Connections & <Kubernetes>", "connection's end",
                               "an'i don't connection's",    "kubectl: connect, connected",
                               "Connections & <Kubernetes>", text};
  for (const std::string& t : texts) EXPECT_EQ(Fragment(t, m, 200, &memo), Fragment(t, m)) << t;
}

}  // namespace
}  // namespace tessary::search
