#include "search/index.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <xapian.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/testing/temp_dir.h"
#include "docs/document.h"
#include "search/matcher.h"
#include "search/stored.h"
#include "search/suggest.h"

namespace tessary::search {
namespace {

namespace fs = std::filesystem;

// A fresh temporary directory; Path(name) names an entry in it.
class TempDir : public core::testing::TempDir {
 public:
  TempDir() : core::testing::TempDir("search_test") {}
  std::string Path(const std::string& name) const { return (fs::path(path()) / name).string(); }
};

Doc makeDoc(std::string product, std::string version, std::string slug, std::string title,
            std::string headings, std::string body, std::string book = "") {
  Doc d;
  d.Key = product + "/" + version + "/" + slug;
  d.Product = std::move(product);
  d.Version = std::move(version);
  d.Slug = std::move(slug);
  d.Book = std::move(book);
  d.Title = std::move(title);
  d.Headings = std::move(headings);
  d.Body = std::move(body);
  return d;
}

void add(Index& idx, const std::vector<Doc>& docs) {
  Batch b = idx.NewBatch();
  for (const Doc& d : docs) ASSERT_TRUE(b.Index(d).has_value());
  auto applied = b.Apply();
  ASSERT_TRUE(applied.has_value()) << applied.error().Message();
}

std::vector<std::string> keys(const Result& r) {
  std::vector<std::string> out;
  for (const Hit& h : r.Hits) out.push_back(h.Key);
  return out;
}

std::string marker(const std::string& dir) {
  return Xapian::Database(dir).get_metadata("tessary-schema");
}

TEST(IndexLifecycleTest, CreateRebuildRefuse) {
  TempDir tmp;
  // A new directory gets an empty index with the marker.
  std::string dir = tmp.Path("data/index");
  {
    auto idx = Index::Open(dir);
    ASSERT_TRUE(idx.has_value()) << idx.error().Message();
    EXPECT_EQ((*idx)->Count().value(), 0u);
    add(**idx, {makeDoc("p", "1", "a", "Alpha", "", "alpha text")});
    EXPECT_EQ((*idx)->Count().value(), 1u);
  }
  EXPECT_EQ(marker(dir), "2");
  // Reopening keeps a current index.
  EXPECT_EQ(Index::Open(dir).value()->Count().value(), 1u);
  // Marker "1" and no marker at all: deleted and recreated empty.
  for (const char* old : {"1", ""}) {
    {
      Xapian::WritableDatabase w(dir, Xapian::DB_OPEN);
      w.set_metadata("tessary-schema", old);
      w.commit();
    }
    auto idx = Index::Open(dir);
    ASSERT_TRUE(idx.has_value()) << idx.error().Message();
    EXPECT_EQ((*idx)->Count().value(), 0u) << old;
    (*idx)->Close().value();
    EXPECT_EQ(marker(dir), "2");
  }
  // So is an index of schema 2 with an older layout: no empty position between blocks ("gaps"),
  // page bodies stored uncompressed ("blocks"), no identifier terms ("blocks-deflate",
  // "blocks+names").
  for (const char* layout : {"gaps", "blocks", "blocks-deflate", "blocks+names"}) {
    {
      add(*Index::Open(dir).value(), {makeDoc("p", "1", "a", "Alpha", "", "alpha text")});
      Xapian::WritableDatabase w(dir, Xapian::DB_OPEN);
      w.set_metadata("tessary-layout", layout);
      w.commit();
    }
    EXPECT_EQ(Index::Open(dir).value()->Count().value(), 0u) << layout;
  }
  // A directory that holds no index is refused.
  fs::create_directories(tmp.Path("empty"));
  auto refused = Index::Open(tmp.Path("empty"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Message().starts_with("open search index: "))
      << refused.error().Message();
}

TEST(IndexLifecycleTest, BatchesResetAndClose) {
  TempDir tmp;
  auto idx = std::move(Index::Open(tmp.Path("index")).value());
  Batch b = idx->NewBatch();
  EXPECT_TRUE(b.Apply().has_value());  // empty batch
  ASSERT_TRUE(b.Index(makeDoc("p", "1", "a", "first", "", "oldword")).has_value());
  ASSERT_TRUE(b.Index(makeDoc("p", "1", "a", "second", "", "newword")).has_value());
  ASSERT_TRUE(b.Index(makeDoc("p", "1", "b", "gone", "", "gone")).has_value());
  b.Delete("p/1/b");
  b.Delete("");
  EXPECT_EQ(b.Size(), 2u);
  EXPECT_FALSE(b.Index(Doc{}).has_value());  // empty key
  ASSERT_TRUE(b.Apply().has_value());
  EXPECT_EQ(b.Size(), 0u);
  EXPECT_EQ(idx->Count().value(), 1u);
  EXPECT_EQ(idx->Search({.Text = "newword"}).value().Total, 1u);
  EXPECT_EQ(idx->Search({.Text = "oldword"}).value().Total, 0u);

  ASSERT_TRUE(idx->RebuildVocabulary().has_value());
  EXPECT_NE(idx->vocabulary(), nullptr);
  ASSERT_TRUE(idx->Reset().has_value());
  EXPECT_EQ(idx->Count().value(), 0u);
  EXPECT_EQ(idx->vocabulary(), nullptr);

  Batch pending = idx->NewBatch();
  ASSERT_TRUE(pending.Index(makeDoc("p", "1", "a", "t", "", "x")).has_value());
  ASSERT_TRUE(idx->Close().has_value());
  EXPECT_TRUE(idx->Close().has_value());
  EXPECT_TRUE(idx->Count().error().Is(ErrIndexUnavailable));
  EXPECT_TRUE(pending.Apply().error().Is(ErrIndexUnavailable));
  EXPECT_EQ(pending.Size(), 1u);
  Batch closed = idx->NewBatch();
  EXPECT_TRUE(closed.Index(makeDoc("p", "1", "a", "t", "", "x")).error().Is(ErrIndexUnavailable));
  EXPECT_EQ(closed.Size(), 0u);
  auto res = idx->Search({.Text = "x"});
  EXPECT_EQ(Outcome(res), "unavailable");
  EXPECT_TRUE(idx->RebuildVocabulary().error().Is(ErrIndexUnavailable));
  Matcher m = idx->Matcher("connections");
  EXPECT_TRUE(m.Empty());
  EXPECT_FALSE(m.Approx("connection"));
}

// Documents prepared on other threads go into a batch as Index would put them.
TEST(IndexLifecycleTest, PreparedDocumentsFromOtherThreads) {
  TempDir tmp;
  auto idx = std::move(Index::Open(tmp.Path("index")).value());
  std::vector<Doc> docs = {makeDoc("p", "1", "a", "Alpha page", "Setup", "replication slots"),
                           makeDoc("p", "1", "b", "Beta page", "", "vacuum analyze")};
  std::vector<std::optional<PreparedDoc>> prepared(docs.size());
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < docs.size(); ++i) {
      threads.emplace_back([&, i] { prepared[i] = std::move(Prepare(docs[i]).value()); });
    }
  }
  Batch b = idx->NewBatch();
  for (auto& p : prepared) ASSERT_TRUE(b.Add(std::move(*p)).has_value());
  EXPECT_FALSE(b.Add(std::move(*prepared[0])).has_value());  // moved from: nothing to add
  EXPECT_FALSE(Prepare(Doc{}).has_value());                  // empty key
  ASSERT_TRUE(b.Apply().has_value());
  EXPECT_EQ(idx->Count().value(), 2u);
  auto res = idx->Search({.Text = "replication"}).value();
  ASSERT_EQ(res.Total, 1u);
  EXPECT_EQ(res.Hits[0].Key, "p/1/a");
  EXPECT_EQ(idx->Search({.Text = "\"vacuum analyze\""}).value().Total, 1u);
}

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    idx_ = std::move(Index::Open(tmp_.Path("index")).value());
    std::vector<Doc> docs = {
        makeDoc("server", "2.1", "guide/install", "Installing the server",
                "Requirements\nLinux packages",
                "To install the server, download the package. Installation takes a minute.",
                "admin"),
        makeDoc("server", "1.0", "guide/install", "Install <old> & server", "Requirements",
                "Install the old server with care.", "admin"),
        makeDoc("server", "2.1", "guide/connections", "Connection pools", "",
                "A connection's pool keeps a connection open; connecting is cheap.", "dev"),
        makeDoc("client", "3.0", "kubernetes", "Running on Kubernetes", "Helm chart",
                "Deploy the client on kubernetes with helm. Getting started is easy."),
        makeDoc("client", "3.0", "start", "Quick tour", "",
                "Started getting things: this page is not about the phrase."),
    };
    // 25 pages that share a word, across two products.
    for (int i = 0; i < 25; ++i) {
      docs.push_back(makeDoc(i < 15 ? "server" : "client", i < 15 ? "2.1" : "3.0",
                             "widgets/w" + std::to_string(i), "Widget " + std::to_string(i), "",
                             "The widget framework renders widgets. Installation of widgets."));
    }
    add(*idx_, docs);
    ASSERT_TRUE(idx_->RebuildVocabulary().has_value());
  }

  Result search(Query q) {
    auto r = idx_->Search(q);
    EXPECT_TRUE(r.has_value()) << r.error().Message();
    return r ? *r : Result{};
  }

  TempDir tmp_;
  std::unique_ptr<Index> idx_;
};

TEST_F(SearchTest, ExactHitsFacetsAndFragments) {
  Result r = search({.Text = "install server"});
  EXPECT_EQ(r.Total, 2u);
  EXPECT_FALSE(r.Fuzzy);
  EXPECT_EQ(Outcome(nullptr, r), "hits");
  ASSERT_EQ(r.Hits.size(), 2u);
  const Hit* h = &r.Hits[0];
  for (const Hit& hit : r.Hits) {
    if (hit.Key == "server/2.1/guide/install") h = &hit;
  }
  EXPECT_EQ(h->Product, "server");
  EXPECT_EQ(h->Version, "2.1");
  EXPECT_EQ(h->Book, "admin");
  EXPECT_EQ(h->Slug, "guide/install");
  EXPECT_EQ(h->Title, "Installing the server");
  EXPECT_EQ(h->TitleHTML, "<mark>Installing</mark> the <mark>server</mark>");
  EXPECT_EQ(h->Snippets, (std::vector<std::string>{
                             "To <mark>install</mark> the <mark>server</mark>, download the "
                             "package. <mark>Installation</mark> takes a minute."}));
  EXPECT_EQ(h->HeadingSnippets, (std::vector<std::string>{"Requirements\nLinux packages"}));
  EXPECT_GT(h->Score, 0);

  // Facets count every match, not only the page.
  Result w = search({.Text = "widgets", .Limit = 3});
  EXPECT_EQ(w.Total, 25u);
  EXPECT_EQ(w.Hits.size(), 3u);
  EXPECT_EQ(w.Products, (std::vector<FacetCount>{{"server", 15}, {"client", 10}}));
  EXPECT_EQ(w.Versions, (std::vector<FacetCount>{{"server/2.1", 15}, {"client/3.0", 10}}));

  // A title without matched words still has its escaped title.
  Result old = search({.Text = "care"});
  ASSERT_EQ(old.Hits.size(), 1u);
  EXPECT_EQ(old.Hits[0].TitleHTML, "Install &lt;old&gt; &amp; server");
}

TEST_F(SearchTest, NoQuery) {
  for (const char* text : {"", "the and of", "!!! ... ---", "\"\"\"\"", "\xff\xfe"}) {
    Result r = search({.Text = text});
    EXPECT_EQ(r.Total, 0u) << text;
    EXPECT_TRUE(r.Products.empty());
    EXPECT_EQ(Outcome(nullptr, r), "none");
  }
}

TEST_F(SearchTest, HostileTextGetsAnAnswer) {
  std::string thousand, quotes(301, '"'), big;
  for (int i = 0; i < 1000; ++i) thousand += "word" + std::to_string(i) + "x widgets ";
  for (int i = 0; i < 1000; ++i) big += "installation\xff\xfe ";
  const std::string texts[] = {
      std::string(10 * 1024, 'a'),
      big,
      thousand,
      quotes,
      quotes + "widget" + quotes,
      "widgets i",
      "!@#$%^&*()_+-=[]{};':,./<>?",
      std::string("\0\0\0", 3),
      "\xc3",
      "\"\" \"\"",
  };
  for (const std::string& text : texts) {
    auto r = idx_->Search({.Text = text});
    EXPECT_TRUE(r.has_value()) << text.substr(0, 40);
    Matcher m = idx_->Matcher(text);
    (void)m.Approx("widgets");
  }
}

// When no page has every word, even loosely, the pages with the most (and rarest) of them, said
// so; whenever some page has every word, only those.
TEST_F(SearchTest, PagesWithMostOfTheWordsAsALastResort) {
  Result r = search({.Text = "install kubernetes cluster"});
  EXPECT_TRUE(r.Partial);
  EXPECT_FALSE(r.Fuzzy);
  EXPECT_EQ(Outcome(nullptr, r), "approximate");
  ASSERT_FALSE(r.Hits.empty());
  // kubernetes is in one page, install in many: the rare word leads.
  EXPECT_EQ(r.Hits[0].Key, "client/3.0/kubernetes");
  EXPECT_EQ(r.Total, 28u);  // every page with one of the words
  EXPECT_EQ(r.Products, (std::vector<FacetCount>{{"server", 17}, {"client", 11}}));
  // Two of the words beat one, however rare.
  Result two = search({.Text = "\"getting started\" helm widgets"});
  EXPECT_TRUE(two.Partial);
  EXPECT_EQ(keys(two).front(), "client/3.0/kubernetes");
  // Every word found (loosely too): no partial answer.
  EXPECT_FALSE(search({.Text = "install server"}).Partial);
  Result loose = search({.Text = "kubernetis helm"});
  EXPECT_TRUE(loose.Fuzzy);
  EXPECT_FALSE(loose.Partial);
  EXPECT_EQ(loose.Total, 1u);
  // One word found nowhere has nothing to fall back on.
  Result none = search({.Text = "zzyzx"});
  EXPECT_EQ(none.Total, 0u);
  EXPECT_FALSE(none.Partial);
  EXPECT_EQ(Outcome(nullptr, none), "none");
}

TEST_F(SearchTest, PhrasesAndUnbalancedQuotes) {
  EXPECT_EQ(keys(search({.Text = "\"getting started\""})),
            (std::vector<std::string>{"client/3.0/kubernetes"}));
  // An unbalanced quote searches the words as terms.
  EXPECT_EQ(search({.Text = "\"getting started"}).Total, 2u);
}

TEST_F(SearchTest, Filters) {
  EXPECT_EQ(search({.Text = "requirements", .Product = "server"}).Total, 2u);
  EXPECT_EQ(search({.Text = "requirements", .Product = "server", .Version = "1.0"}).Total, 1u);
  EXPECT_EQ(search({.Text = "requirements", .Product = "client"}).Total, 0u);
  // A version without a product filters nothing.
  EXPECT_EQ(search({.Text = "requirements", .Version = "1.0"}).Total, 2u);
  EXPECT_EQ(search({.Text = "connections", .Book = "dev"}).Total, 1u);
  EXPECT_EQ(search({.Text = "connections", .Book = "admin"}).Total, 0u);
}

// Within a scope (products, or versions of products) only its pages count: hits, totals,
// facets, and the words a suggestion may offer.
TEST_F(SearchTest, WithinAScope) {
  const Scope clientOnly{.Products = {"client"}};
  const Scope oldServer{.Versions = {"server/1.0"}};
  Result w = search({.Text = "widgets", .Within = clientOnly});
  EXPECT_EQ(w.Total, 10u);
  EXPECT_EQ(w.Products, (std::vector<FacetCount>{{"client", 10}}));
  EXPECT_EQ(w.Versions, (std::vector<FacetCount>{{"client/3.0", 10}}));
  EXPECT_EQ(search({.Text = "requirements", .Within = oldServer}).Total, 1u);
  EXPECT_EQ(search({.Text = "requirements", .Within = Scope{}}).Total, 0u);
  // A filter outside the scope finds nothing rather than the filtered product.
  EXPECT_EQ(search({.Text = "requirements", .Product = "server", .Within = clientOnly}).Total, 0u);
  EXPECT_EQ(search({.Text = "widgets", .Product = "client", .Within = clientOnly}).Total, 10u);
  // "connection" occurs only in server 2.1: offered to everyone else, never within the client.
  EXPECT_EQ(search({.Text = "Conection  "}).Suggestion, "connection  ");
  Result none = search({.Text = "Conection  ", .Within = clientOnly});
  EXPECT_EQ(none.Suggestion, "");
  EXPECT_EQ(none.Total, 0u);
  EXPECT_EQ(search({.Text = "Conection  ", .Within = Scope{.Versions = {"server/2.1"}}}).Suggestion,
            "connection  ");
}

TEST_F(SearchTest, Paging) {
  EXPECT_EQ(search({.Text = "widget", .Limit = 0}).Hits.size(), 20u);
  EXPECT_EQ(search({.Text = "widget", .Limit = 500}).Hits.size(), 25u);
  Result first = search({.Text = "widget", .Limit = 5, .Offset = -5});
  Result again = search({.Text = "widget", .Limit = 5, .Offset = 0});
  EXPECT_EQ(keys(first), keys(again));
  Result beyond = search({.Text = "widget", .Offset = 1000});
  EXPECT_TRUE(beyond.Hits.empty());
  EXPECT_EQ(beyond.Total, 25u);
  EXPECT_EQ(Outcome(nullptr, beyond), "hits");
}

TEST_F(SearchTest, TolerantMatchingAndSuggestion) {
  // chartt: no exact hit; loose matching finds chart in the raw headings.
  Result r = search({.Text = "chartt "});
  EXPECT_TRUE(r.Fuzzy);
  EXPECT_EQ(Outcome(nullptr, r), "approximate");
  EXPECT_EQ(keys(r), (std::vector<std::string>{"client/3.0/kubernetes"}));
  EXPECT_EQ(r.Suggestion, "");  // chart is in one document only: not in the vocabulary
  // Typed live, the last word is also a prefix.
  Result k = search({.Text = "kube"});
  EXPECT_EQ(keys(k), (std::vector<std::string>{"client/3.0/kubernetes"}));
  EXPECT_NE(k.Hits[0].TitleHTML.find("<mark>Kubernetes</mark>"), std::string::npos);
  // Words with digits never match loosely.
  EXPECT_EQ(search({.Text = "serv3r "}).Total, 0u);
  // Two neighbouring letters swapped are one edit.
  Result swapped = search({.Text = "pakcage "});
  EXPECT_TRUE(swapped.Fuzzy);
  EXPECT_EQ(keys(swapped), (std::vector<std::string>{"server/2.1/guide/install"}));
  // A misspelt word with a correction that finds more.
  Result s = search({.Text = "Conection  "});
  EXPECT_TRUE(s.Fuzzy);
  EXPECT_EQ(s.Suggestion, "connection  ");
  EXPECT_NE(s.Hits[0].TitleHTML.find("<mark>Connection</mark>"), std::string::npos);
  // 25 exact matches (instalation has the stem of Installation): no tolerant query, no
  // suggestion for the misspelt second word.
  Result strong = search({.Text = "widgets instalation"});
  EXPECT_FALSE(strong.Fuzzy);
  EXPECT_EQ(strong.Suggestion, "");
  EXPECT_EQ(search({.Text = "widgets"}).Suggestion, "");
}

TEST_F(SearchTest, VocabularyCounts) {
  auto v = idx_->vocabulary();
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->docs().contains("installation"));  // in 26 bodies
  EXPECT_EQ(v->docs().at("kubernetes"), 2);         // title and body of one page
  EXPECT_FALSE(v->docs().contains("download"));     // one body only
  EXPECT_FALSE(v->docs().contains("the"));          // too short
}

TEST_F(SearchTest, Matcher) {
  Matcher m = idx_->Matcher("connections");
  EXPECT_FALSE(m.Empty());
  for (const char* w : {"Connection", "connected", "connecting"}) EXPECT_TRUE(m.Exact(w)) << w;
  EXPECT_FALSE(m.Exact("connector"));

  Matcher typing = idx_->Matcher("kube");
  EXPECT_TRUE(typing.Exact("Kubernetes"));
  Matcher typed = idx_->Matcher("kube ");
  EXPECT_FALSE(typed.Exact("Kubernetes"));
  EXPECT_TRUE(typed.Exact("kube"));

  Matcher loose = idx_->Matcher("configuraton");
  EXPECT_FALSE(loose.Exact("configuration"));
  EXPECT_TRUE(loose.Approx("configuration"));
  EXPECT_FALSE(loose.Approx("kconfiguration"));

  Matcher swapped = idx_->Matcher("pakcage");
  EXPECT_TRUE(swapped.Approx("Package"));
  EXPECT_FALSE(swapped.Approx("pkacgae"));  // two swaps

  Matcher shortWords = idx_->Matcher("abcd");
  EXPECT_FALSE(shortWords.Approx("abd"));
  EXPECT_TRUE(idx_->Matcher("the and").Empty());
  // A stop word typed last is not kept as a prefix.
  EXPECT_FALSE(idx_->Matcher("install the").Exact("theory"));
}

// Pages that name what a search asks for come before pages that only use its words often.
TEST(IndexRankingTest, NamesComeFirst) {
  TempDir tmp;
  auto idx = std::move(Index::Open(tmp.Path("index")).value());
  const std::string often = " Readline interface, readline interface: the readline interface. ";
  add(*idx,
      {
          // An identifier as a whole, once, against its words in a heading and many times.
          makeDoc("db", "1", "settings", "Server settings", "Limits",
                  "The max_connections setting limits clients."),
          makeDoc("db", "1", "tuning", "Tuning", "Memory",
                  "Raise max connections when connections run out; max connections and more "
                  "connections need max memory."),
          // A title that the search's words cover.
          makeDoc("js", "1", "readline", "Readline", "",
                  "The readline module offers an interface."),
          makeDoc("js", "1", "terminal", "Terminal input", "Readline interface",
                  often + often + often),
          // A title that begins with the leading part of a dotted identifier; a longer part wins.
          makeDoc("py", "1", "re", "re \u2014 Regular expressions", "",
                  "Use re.sub to replace text."),
          makeDoc("py", "1", "recipes", "Text recipes", "re.sub examples",
                  "re.sub and re.sub again: re.sub replaces, re.sub returns."),
          makeDoc("py", "1", "os", "os \u2014 Operating system", "",
                  "See os.path.join and os.path."),
          makeDoc("py", "1", "os.path", "os.path \u2014 Pathnames", "", "os.path.join joins."),
          // Covered titles: the one with more words first; section numbers are no words.
          makeDoc("db", "1", "uuid", "8.12. UUID Type", "", "The uuid type stores a UUID."),
          makeDoc("db", "1", "types", "Types", "UUID type",
                  "Every type: the uuid type, the text type, the uuid type again."),
      });
  const std::pair<std::string, std::string> cases[] = {
      {"max_connections", "db/1/settings"},
      {"readline interface", "js/1/readline"},
      {"re.sub", "py/1/re"},
      {"os.path.join", "py/1/os.path"},
      {"uuid type", "db/1/uuid"},
  };
  for (const auto& [text, first] : cases) {
    auto r = idx->Search({.Text = text});
    ASSERT_TRUE(r.has_value()) << text;
    ASSERT_FALSE(r->Hits.empty()) << text;
    EXPECT_EQ(r->Hits[0].Key, first) << text;
  }
  // Names change the order, never which pages match.
  EXPECT_EQ(idx->Search({.Text = "readline interface"})->Total, 2u);
  EXPECT_EQ(idx->Search({.Text = "max_connections"})->Total, 2u);
}

// Two indexes of the same pages, added in opposite orders and batches, answer alike: pages of
// equal score (copies of one page) come in the order of their keys, not of their arrival.
TEST(IndexRankingTest, BuildOrderDoesNotChangeTheAnswers) {
  TempDir tmp;
  std::vector<Doc> docs;
  for (const char* product : {"b", "a", "c"}) {
    docs.push_back(makeDoc(product, "1", "intro", "Introduction", "Getting started",
                           "Install the tool, then configure the server."));
    docs.push_back(makeDoc(product, "1", "config", "Configuration", "Server settings",
                           "Each setting of the server: port, workers and the log level."));
    docs.push_back(makeDoc(product, "1", "logging", "Logging", "Log level",
                           "The log level sets what the server writes; see the configuration."));
  }
  auto forward = std::move(Index::Open(tmp.Path("forward")).value());
  add(*forward, docs);
  auto backward = std::move(Index::Open(tmp.Path("backward")).value());
  std::vector<Doc> reversed(docs.rbegin(), docs.rend());
  add(*backward, {reversed.begin(), reversed.begin() + 4});
  add(*backward, {reversed.begin() + 4, reversed.end()});
  ASSERT_TRUE(forward->RebuildVocabulary().has_value());
  ASSERT_TRUE(backward->RebuildVocabulary().has_value());
  // Exact, tolerant (typo, prefix) and paged searches.
  for (std::string text : {"server", "log level", "configuraton", "conf", "install server"}) {
    for (int64_t offset : {0, 2}) {
      Query q{.Text = text, .Limit = 4, .Offset = offset};
      auto a = forward->Search(q);
      auto b = backward->Search(q);
      ASSERT_TRUE(a.has_value() && b.has_value()) << text;
      ASSERT_FALSE(a->Hits.empty()) << text;
      EXPECT_EQ(keys(*a), keys(*b)) << text << " from " << offset;
      EXPECT_EQ(a->Total, b->Total) << text;
    }
  }
  // Copies of one page rank by key.
  EXPECT_EQ(keys(*forward->Search({.Text = "getting started"})),
            (std::vector<std::string>{"a/1/intro", "b/1/intro", "c/1/intro"}));
}
TEST(IndexConcurrencyTest, SearchesSeeEveryAppliedBatchWhileCommitsRun) {
  TempDir tmp;
  auto idx = std::move(Index::Open(tmp.Path("index")).value());
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        auto r = idx->Search({.Text = "common wordz"});
        if (!r) failures.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 40; ++i) {
    Batch b = idx->NewBatch();
    for (int k = 0; k < 5; ++k) {
      int n = i * 5 + k;
      ASSERT_TRUE(b.Index(makeDoc("p", "1", "d" + std::to_string(n), "Common " + std::to_string(n),
                                  "", "common words everywhere"))
                      .has_value());
    }
    ASSERT_TRUE(b.Apply().has_value());
    // A search after Apply sees the batch.
    EXPECT_EQ(idx->Search({.Text = "common"}).value().Total, static_cast<uint64_t>((i + 1) * 5));
  }
  done = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(failures.load(), 0);
}

// A stored body chunk reads back whole or as far as asked; a damaged one reads as empty.
TEST(IndexFragmentTest, ChunksReadBackWholeOrTheirStart) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += fmt::format("word{} \u00e9t\u00e9 ", i);
  text.resize(4096);
  std::string packed = packChunk(text);
  for (size_t most : {size_t{0}, size_t{1}, size_t{100}, size_t{4095}, size_t{4096}, SIZE_MAX}) {
    EXPECT_EQ(unpackChunk(packed, most), text.substr(0, most)) << most;
  }
  EXPECT_EQ(unpackChunk(packChunk("")), "");
  EXPECT_EQ(unpackChunk(""), "");
  EXPECT_EQ(unpackChunk(packed.substr(0, packed.size() / 2)), "");
  EXPECT_EQ(unpackChunk("\xff\xff"), "");
}

TEST(IndexFragmentTest, LongBodiesAndTheirReplacement) {
  TempDir tmp;
  std::string dir = tmp.Path("index");
  auto idx = std::move(Index::Open(dir).value());
  auto bodyKeys = [&] {
    Xapian::Database db(dir);
    size_t n = 0;
    for (auto it = db.metadata_keys_begin("body:"); it != db.metadata_keys_end("body:"); ++it) ++n;
    return n;
  };
  std::string filler;
  for (int i = 0; i < 3000; ++i) filler += "filler \u00e9t\u00e9 ";
  add(*idx, {makeDoc("p", "1", "long", "Long", "", filler + "the needle here " + filler)});
  Result r = idx->Search({.Text = "needle"}).value();
  ASSERT_EQ(r.Hits.size(), 1u);
  ASSERT_EQ(r.Hits[0].Snippets.size(), 1u);
  const std::string& s = r.Hits[0].Snippets[0];
  EXPECT_TRUE(s.starts_with("\u2026")) << s;
  EXPECT_TRUE(s.ends_with("\u2026")) << s;
  EXPECT_NE(s.find("the <mark>needle</mark> here"), std::string::npos) << s;
  EXPECT_GT(bodyKeys(), 10u);

  add(*idx, {makeDoc("p", "1", "long", "Long", "", "a short needle")});
  r = idx->Search({.Text = "needle"}).value();
  ASSERT_EQ(r.Hits.size(), 1u);
  EXPECT_EQ(r.Hits[0].Snippets, (std::vector<std::string>{"a short <mark>needle</mark>"}));
  EXPECT_EQ(bodyKeys(), 1u);

  Batch b = idx->NewBatch();
  b.Delete("p/1/long");
  ASSERT_TRUE(b.Apply().has_value());
  EXPECT_EQ(bodyKeys(), 0u);
  EXPECT_EQ(idx->Count().value(), 0u);
}

// Phrases: the words in order and adjacent, a stop word of the phrase holding its one position.
TEST(IndexPhraseTest, OrderAdjacencyAndStopWordGaps) {
  TempDir tmp;
  auto idx = std::move(Index::Open(tmp.Path("index")).value());
  add(*idx, {makeDoc("p", "1", "gs", "Intro", "", "Getting started with the tool."),
             makeDoc("p", "1", "sg", "Slow", "", "We started getting slow answers."),
             makeDoc("p", "1", "literal", "One", "", "First install the server, then wait."),
             makeDoc("p", "1", "article", "Two", "", "You install a server on each node."),
             makeDoc("p", "1", "adjacent", "Three", "", "We install server quickly."),
             makeDoc("p", "1", "other", "Four", "", "They install big server racks.")});
  auto keysOf = [&](const std::string& text) {
    auto r = idx->Search({.Text = text});
    EXPECT_TRUE(r.has_value());
    std::vector<std::string> k = r ? keys(*r) : std::vector<std::string>{};
    if (r) {
      EXPECT_EQ(r->Total, k.size()) << text;
    }
    std::sort(k.begin(), k.end());
    return k;
  };
  EXPECT_EQ(keysOf("\"getting started\""), std::vector<std::string>{"p/1/gs"});
  EXPECT_EQ(keysOf("\"started getting\""), std::vector<std::string>{"p/1/sg"});
  EXPECT_EQ(keysOf("\"install the server\""),
            (std::vector<std::string>{"p/1/article", "p/1/literal"}));
  EXPECT_EQ(keysOf("\"install server\""), std::vector<std::string>{"p/1/adjacent"});
  // A stop word at either end holds its place too.
  EXPECT_EQ(keysOf("\"the server\""), (std::vector<std::string>{"p/1/article", "p/1/literal"}));
  EXPECT_EQ(keysOf("\"install the\""), (std::vector<std::string>{"p/1/article", "p/1/literal"}));
  // The page with the phrase as typed comes first; pages with the words apart do not match.
  auto r = idx->Search({.Text = "\"install the server\" install"});
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->Total, 2u);
  EXPECT_TRUE(r->Hits[0].Key == "p/1/literal" || r->Hits[0].Key == "p/1/article");
}

// A page as the indexer hands it in: extracted from its source the way synchronisation does.
Doc pageDoc(std::string format, std::string slug, std::string_view source) {
  docs::Entry e;
  e.Product = "p";
  e.Version = "1";
  e.Slug = std::move(slug);
  e.Format = std::move(format);
  docs::Document page = docs::Parse(e, source);
  docs::Document::Extracted ex = page.Extract();
  return makeDoc("p", "1", e.Slug, page.Title, ex.Headings, ex.Text);
}

// A phrase never joins the last word of one heading or block with the first word of the next;
// within a block (line breaks included) it matches, and its fragment shows the words.
TEST(IndexPhraseTest, PhrasesStayWithinOneBlock) {
  TempDir tmp;
  auto idx = std::move(Index::Open(tmp.Path("index")).value());
  std::string items;
  for (int i = 0; i < 300; ++i) items += fmt::format("- item number {}\n", i);
  add(*idx,
      {pageDoc("markdown", "headings", "# Guide\n\n## Getting started\n\n## Getting help\n"),
       pageDoc("markdown", "sections", "# Guide\n\n## Getting started\n\nGetting help is easy.\n"),
       pageDoc("markdown", "list", "# List\n\n- Getting started\n- Getting help\n"),
       pageDoc("markdown", "table", "# Table\n\n| Getting started | Getting help |\n|-|-|\n"),
       pageDoc("html", "html",
               "<title>Page</title><h1>Getting started</h1><p>Getting help</p>"
               "<ul><li>Getting started</li><li>Getting help</li></ul>"),
       pageDoc(
           "html", "nested",
           "<title>Nested</title><ul><li>Getting started <ul><li>getting help</li></ul></li></ul>"),
       pageDoc("markdown", "wrapped",
               "# Wrapped\n\n" + items + "\nSo we started\ngetting answers.\n"),
       pageDoc("html", "wrapped-html", "<title>Wrapped</title><p>We started\ngetting there.</p>")});
  auto r = idx->Search({.Text = "\"started getting\""});
  ASSERT_TRUE(r.has_value());
  std::vector<std::string> k = keys(*r);
  std::sort(k.begin(), k.end());
  EXPECT_EQ(k, (std::vector<std::string>{"p/1/wrapped", "p/1/wrapped-html"}));
  EXPECT_EQ(r->Total, 2u);
  for (const Hit& h : r->Hits) {
    ASSERT_EQ(h.Snippets.size(), 1u) << h.Key;
    EXPECT_NE(h.Snippets[0].find("<mark>started</mark>\n<mark>getting</mark>"), std::string::npos)
        << h.Snippets[0];
  }
  // The page text keeps its line ends and spaces where blocks and cells end.
  r = idx->Search({.Text = "\"getting help\""});
  ASSERT_TRUE(r.has_value());
  auto table = std::find_if(r->Hits.begin(), r->Hits.end(),
                            [](const Hit& h) { return h.Key == "p/1/table"; });
  ASSERT_NE(table, r->Hits.end());
  EXPECT_EQ(table->Snippets, std::vector<std::string>{"Table\n<mark>Getting</mark> started "
                                                      "<mark>Getting</mark> <mark>help</mark>"});
}

// Loose and prefix matching use every word they expand to, with an exact total, and every word
// of a long text takes part.
TEST(IndexExpansionTest, EveryExpansionAndEveryWordCounts) {
  TempDir tmp;
  auto idx = std::move(Index::Open(tmp.Path("index")).value());
  std::vector<Doc> docs;
  auto letter = [](int i) { return std::string(1, static_cast<char>('a' + i % 26)); };
  // 60 pages, each with its own word starting with zeta (3 or more edits from zeta itself).
  for (int i = 0; i < 60; ++i) {
    docs.push_back(makeDoc("z", "1", "z" + std::to_string(i), "Page", "",
                           "About zetab" + letter(i / 26) + letter(i) + " here."));
  }
  // 40 pages, each with its own word one edit away from kappaxyz.
  const std::string typo = "kappaxyz";
  for (int i = 0; i < 40; ++i) {
    std::string w = typo;
    w[1 + i % 7] = static_cast<char>('b' + i / 7);
    docs.push_back(makeDoc("k", "1", "k" + std::to_string(i), "Page", "", "See " + w + "."));
  }
  // 100 distinct words: one page has them all, one lacks the last.
  std::string text, all;
  for (int i = 0; i < 100; ++i) {
    std::string w = "q" + letter(i / 26) + letter(i);
    text += w + " ";
    all += w + " ";
  }
  ASSERT_LT(text.size(), 500u);
  docs.push_back(makeDoc("w", "1", "all", "Words", "", all));
  docs.push_back(makeDoc("w", "1", "most", "Words", "", all.substr(0, all.size() - 4)));
  add(*idx, docs);
  ASSERT_TRUE(idx->RebuildVocabulary().has_value());

  Result zeta = idx->Search({.Text = "zeta", .Limit = 100}).value();
  EXPECT_EQ(zeta.Total, 60u);
  EXPECT_EQ(zeta.Hits.size(), 60u);
  EXPECT_TRUE(zeta.Fuzzy);
  Result kappa = idx->Search({.Text = typo + " ", .Limit = 100}).value();
  EXPECT_EQ(kappa.Total, 40u);
  EXPECT_EQ(kappa.Hits.size(), 40u);
  EXPECT_TRUE(kappa.Fuzzy);
  Result words = idx->Search({.Text = text}).value();
  EXPECT_EQ(keys(words), std::vector<std::string>{"w/1/all"});
  EXPECT_EQ(words.Total, 1u);
}

// The current time as the moved-aside names carry it: UTC, to the second.
std::string utcStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

// An index whose files cannot be read is moved aside, kept, logged and replaced at open.
TEST(IndexRecoveryTest, UnreadableIndexIsMovedAsideAtOpen) {
  for (const char* file : {"iamglass", "postlist.glass", "docdata.glass"}) {
    SCOPED_TRACE(file);
    TempDir tmp;
    std::string dir = tmp.Path("index");
    {
      auto idx = std::move(Index::Open(dir).value());
      add(*idx, {makeDoc("p", "1", "a", "Alpha", "", "alpha text")});
      ASSERT_TRUE(idx->Close().has_value());
    }
    ASSERT_TRUE(fs::exists(fs::path(dir) / file));
    {
      // Every byte of the file overwritten, its size kept.
      fs::path path = fs::path(dir) / file;
      std::string junk(fs::file_size(path), '\x5a');
      std::ofstream(path, std::ios::binary | std::ios::trunc) << junk;
    }
    std::vector<std::string> lines;
    core::log::SetSink([&](std::string_view line) { lines.emplace_back(line); });
    // The name's stamp is UTC whatever the zone of the process.
    const char* zone = std::getenv("TZ");
    const std::string savedZone = zone == nullptr ? "" : zone;
    setenv("TZ", "Etc/GMT-14", 1);
    tzset();
    const std::string before = utcStamp();
    auto idx = Index::Open(dir);
    const std::string after = utcStamp();
    if (zone == nullptr) {
      unsetenv("TZ");
    } else {
      setenv("TZ", savedZone.c_str(), 1);
    }
    tzset();
    core::log::SetSink(nullptr);
    ASSERT_TRUE(idx.has_value()) << idx.error().Message();
    EXPECT_EQ((*idx)->Count().value(), 0u);
    EXPECT_EQ(marker(dir), "2");
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(fs::path(dir).parent_path())) {
      if (e.path().filename().string().starts_with("index.corrupt-")) aside.push_back(e.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(fs::exists(aside[0] / file));
    const std::string stamp =
        aside[0].filename().string().substr(std::string("index.corrupt-").size());
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
    ASSERT_EQ(lines.size(), 1u);
    auto line = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(line["level"], "WARN");
    EXPECT_EQ(line["path"], aside[0].string());
  }
}

// A failed write, a removed or replaced directory: Recover brings the index back.
TEST(IndexRecoveryTest, RecoverAfterFailedWriteAndRemovedDirectory) {
  TempDir tmp;
  std::string dir = tmp.Path("index");
  auto idx = std::move(Index::Open(dir).value());
  add(*idx, {makeDoc("p", "1", "a", "Alpha", "", "alpha text")});
  EXPECT_EQ(idx->Recover().value(), false);  // a sound index is left alone

  // The directory replaced by a file while a batch is applied: the write fails.
  fs::rename(dir, dir + ".away");
  { std::ofstream(dir) << "not an index"; }
  Batch b = idx->NewBatch();
  ASSERT_TRUE(b.Index(makeDoc("p", "1", "b", "Beta", "", "beta text")).has_value());
  EXPECT_FALSE(b.Apply().has_value());
  EXPECT_FALSE(idx->Recover().has_value());  // still no index there
  fs::remove(dir);
  fs::rename(dir + ".away", dir);
  EXPECT_EQ(idx->Recover().value(), false);  // reopened as it was
  ASSERT_TRUE(b.Apply().has_value());
  EXPECT_EQ(idx->Count().value(), 2u);
  EXPECT_EQ(idx->Search({.Text = "beta"}).value().Total, 1u);

  // The directory removed under the open index: searches answer that the index is unavailable
  // until Recover makes a new, empty one.
  fs::remove_all(dir);
  auto gone = idx->Search({.Text = "beta"});
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(gone.error().Is(ErrIndexUnavailable)) << gone.error().Message();
  EXPECT_EQ(idx->Recover().value(), true);
  EXPECT_EQ(idx->Count().value(), 0u);
  EXPECT_EQ(marker(dir), "2");
  add(*idx, {makeDoc("p", "1", "c", "Gamma", "", "gamma text")});
  EXPECT_EQ(idx->Search({.Text = "gamma"}).value().Total, 1u);

  // Files of the index removed by hand: what is left is moved aside and a new index made.
  fs::remove(fs::path(dir) / "iamglass");
  EXPECT_EQ(idx->Recover().value(), true);
  EXPECT_EQ(marker(dir), "2");

  ASSERT_TRUE(idx->Close().has_value());
  EXPECT_TRUE(idx->Recover().error().Is(ErrIndexUnavailable));
}

// Compaction keeps every document, id, marker and result, resets what it goes by, and leaves
// nothing beside the index.
TEST(IndexCompactionTest, SameResultsInLessSpace) {
  TempDir tmp;
  std::string dir = tmp.Path("index");
  auto idx = std::move(Index::Open(dir).value());
  auto dirBytes = [&] {
    uint64_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file() ? e.file_size() : 0;
    return n;
  };
  std::string filler;
  for (int i = 0; i < 400; ++i) filler += fmt::format("word{} common text ", i % 97);
  // Many batches, as an index run writes them.
  for (int batch = 0; batch < 12; ++batch) {
    std::vector<Doc> docs;
    for (int i = 0; i < 20; ++i) {
      int n = batch * 20 + i;
      docs.push_back(
          makeDoc("p", std::to_string(n % 3), fmt::format("page{}", n),
                  fmt::format("Page {} of the common manual", n), "Usage\nOptions",
                  fmt::format("the needle{} is in {} and the common haystack", n, filler)));
    }
    add(*idx, docs);
  }
  auto snapshot = [&] {
    std::vector<std::string> out;
    for (const char* q :
         {"common", "\"common haystack\"", "needle7", "haystak", "neede", "usage"}) {
      Result r = idx->Search({.Text = q, .Limit = 100}).value();
      out.push_back(fmt::format("{} {} {}", q, r.Total, r.Suggestion));
      for (const Hit& h : r.Hits) {
        out.push_back(fmt::format("{} {:.9f} {} {}", h.Key, h.Score, fmt::join(h.Snippets, "|"),
                                  fmt::join(h.HeadingSnippets, "|")));
      }
    }
    return out;
  };
  ASSERT_TRUE(idx->RebuildVocabulary().has_value());
  std::vector<std::string> before = snapshot();
  uint64_t bytesBefore = dirBytes();

  auto compacted = idx->Compact();
  ASSERT_TRUE(compacted.has_value()) << compacted.error().Message();
  EXPECT_TRUE(*compacted);
  EXPECT_LT(dirBytes(), bytesBefore * 3 / 4);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(idx->Count().value(), 240u);
  EXPECT_FALSE(fs::exists(dir + ".compacting"));
  EXPECT_EQ(idx->Recover().value(), false);  // the new files are the sound, open index
  // Nothing written since: nothing to do.
  EXPECT_FALSE(idx->Compact().value());

  // Fewer documents written than a quarter of those held: left as it is.
  add(*idx, {makeDoc("p", "0", "page3", "Page 3 replaced", "", "a fresh needle")});
  EXPECT_FALSE(idx->Compact().value());
  EXPECT_EQ(idx->Search({.Text = "fresh"}).value().Total, 1u);
  // Replaced and deleted documents count: compacted again, still current when reopened.
  Batch b = idx->NewBatch();
  for (int n = 0; n < 60; ++n) b.Delete(fmt::format("p/{}/page{}", n % 3, n));
  ASSERT_TRUE(b.Apply().has_value());
  EXPECT_TRUE(idx->Compact().value());
  EXPECT_EQ(idx->Search({.Text = "fresh"}).value().Total, 0u);
  EXPECT_EQ(idx->Search({.Text = "needle100"}).value().Total, 1u);
  ASSERT_TRUE(idx->Close().has_value());
  EXPECT_TRUE(idx->Compact().error().Is(ErrIndexUnavailable));
  EXPECT_EQ(Index::Open(dir).value()->Count().value(), 180u);
}

// A read-only index directory during a write (root ignores the mode, so this needs another user).
TEST(IndexRecoveryTest, RecoverAfterReadOnlyDirectory) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  TempDir tmp;
  std::string dir = tmp.Path("index");
  auto idx = std::move(Index::Open(dir).value());
  add(*idx, {makeDoc("p", "1", "a", "Alpha", "", "alpha text")});
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  Batch b = idx->NewBatch();
  ASSERT_TRUE(b.Index(makeDoc("p", "1", "b", "Beta", "", "beta text")).has_value());
  EXPECT_FALSE(b.Apply().has_value());
  fs::permissions(dir, fs::perms::owner_all);
  EXPECT_EQ(idx->Recover().value(), false);
  ASSERT_TRUE(b.Apply().has_value());
  EXPECT_EQ(idx->Search({.Text = "beta"}).value().Total, 1u);
}

}  // namespace
}  // namespace tessary::search
