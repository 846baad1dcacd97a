// What operators see beside the index: the problems and broken links index runs record, the
// synonym groups and their effect on searches, and the search log.
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "core/testing/fake_env.h"
#include "services/errors.h"
#include "services/index_report.h"
#include "services/search.h"
#include "services/search_log.h"
#include "services/synonyms.h"
#include "services/testing/index_test_fixture.h"

namespace tessary::services {
namespace {

using testing::Ctx;
using testing::QueryText;

// The helpers flatten report rows into strings, so a whole report is checked with one set
// comparison that ignores row order.
class InsightsTest : public testing::DocsTest {
 protected:
  // "step path message" of every problem of the newest run, and of its broken links.
  std::set<std::string> Problems() {
    IndexReport report(*store_);
    // The 500 is a row limit large enough to return every problem here; BrokenLinks below shows
    // that a limit of 1 returns a single row.
    auto p = report.Problems(Ctx(), 0, 500, 0);
    // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function returning a
    // value; on failure the empty set makes the caller's comparison fail too.
    EXPECT_TRUE(p.has_value()) << p.error().Message();
    std::set<std::string> out;
    if (!p) return out;
    for (const auto& x : p->Problems) {
      // Pages appear by slug without extension, such as "p/1/b", while files the walk skips keep
      // their file names.
      out.insert(x.Severity + " " + x.Step + " " + x.Path + " " + x.Message);
    }
    return out;
  }
  std::set<std::string> Links() {
    IndexReport report(*store_);
    auto rep = report.BrokenLinks(Ctx(), 500, 0);
    EXPECT_TRUE(rep.has_value()) << rep.error().Message();
    std::set<std::string> out;
    if (!rep) return out;
    for (const auto& l : rep->Links) {
      out.insert(l.Page + " [" + l.Text + "](" + l.Target + ") " + l.Kind + ": " + l.Message);
    }
    return out;
  }
  // A relative target such as "nowhere.md" resolves against the link's own directory, not against
  // the test's working directory.
  void Symlink(const std::string& target, const std::string& rel) {
    std::filesystem::create_symlink(target, std::filesystem::path(docsDir_) / rel);
  }
};

TEST_F(InsightsTest, ARunRecordsWhatItCouldNotDoAndWhatIsAmiss) {
  // "ghost" has no file, which gives the toc warning.
  Write("p/1/toc.json", R"([["a", "A", 0], ["ghost", "Ghost", 0]])");
  // Of these links, b.md and img/logo.png resolve and the https link is never reported; the other
  // three each become a broken link below.
  Write("p/1/a.md",
        "# A\n\n[B](b.md) [gone](nope.md#top) ![logo](img/logo.png) ![lost](img/lost.png) "
        "[away](../../q/1/x.md) [web](https://example.com/x.md)\n");
  // Having no heading, this page gets the title warning and is shown as "b".
  Write("p/1/b.md", "No title here.\n");
  // The broken link's text comes out as "Missing page" with the inner tags dropped, the image is
  // reported by its alt text, and the link to a.md resolves.
  Write("p/1/h.html",
        "<html><head><title>H</title></head><body><p><a href=\"missing.html\">Missing "
        "<b>page</b></a> <img src=\"gone.png\" alt=\"Gone\"> <a href=\"a.md\">A</a></p>"
        "</body></html>");
  Write("p/1/img/logo.png", "png");
  Write("p/1/bad\\name.md", "x");  // listed by the walk, refused by reading
  // Each of the three links is skipped with its own reason: outside the tree, pointing nowhere,
  // and pointing inside the tree.
  Symlink("/etc/hostname", "p/1/outside.md");
  Symlink("nowhere.md", "p/1/dangling.md");
  Symlink("a.md", "p/1/inner.md");
  // A named pipe, which the walk skips as a special file.
  ASSERT_EQ(::mkfifo((docsDir_ + "/p/1/pipe.md").c_str(), 0600), 0);
  NewIx();
  IndexRun run = RunToEnd();
  // The single failure is the unreadable bad\name file, the only error-level problem; walk skips
  // are warnings.
  EXPECT_EQ(run.Failed, 1);
  EXPECT_EQ(Problems(), (std::set<std::string>{
                            "error read p/1/bad\\name not found",
                            "warning walk p/1/dangling.md skipped: dangling link",
                            "warning walk p/1/inner.md skipped: link within the docs tree",
                            "warning walk p/1/outside.md skipped: link outside the docs tree",
                            "warning walk p/1/pipe.md skipped: special file",
                            "warning toc p/1/toc.json entry \"ghost\" names no page",
                            "warning title p/1/b no title: shown as \"b\"",
                            "warning asset p/1/a missing asset",
                            "warning asset p/1/h missing asset",
                        }));
  EXPECT_EQ(Links(), (std::set<std::string>{
                         "a [gone](nope.md#top) page: no such page",
                         "a [lost](img/lost.png) asset: missing asset",
                         "a [away](../../q/1/x.md) page: leads outside its version",
                         "h [Missing page](missing.html) page: no such page",
                         "h [Gone](gone.png) asset: missing asset",
                     }));
  IndexReport report(*store_);
  // With a limit of 1, Total and the per-version counts still cover all five links, and only the
  // list of links is cut.
  auto counted = report.BrokenLinks(Ctx(), 1, 0);
  ASSERT_TRUE(counted.has_value());
  EXPECT_EQ(counted->Total, 5);
  ASSERT_EQ(counted->Versions.size(), 1u);
  EXPECT_EQ(counted->Versions[0].Links, 5);
  // Two pages, a and h, hold the five broken links.
  EXPECT_EQ(counted->Versions[0].Pages, 2);
  ASSERT_FALSE(counted->ByPage.empty());
  EXPECT_EQ(counted->ByPage[0].Name, "a");  // three, before h's two
  EXPECT_EQ(counted->Links.size(), 1u);     // the page asked for
  // value() unwraps the Result; the inner optional is empty because no run so far has been clean.
  EXPECT_FALSE(report.LastCleanRun(Ctx()).value().has_value());

  // The next run leaves the pages alone and keeps their warnings; fixing the page, adding the
  // page a link named and the missing image clear them.
  EXPECT_EQ(RunToEnd().Failed, 1);
  // An unchanged rerun keeps all five broken links.
  EXPECT_EQ(Links().size(), 5u);
  EXPECT_TRUE(Problems().contains("warning title p/1/b no title: shown as \"b\""));
  // Adding nope.md clears its link even though the page has no "top" heading, so the fragment is
  // not reported.
  Write("p/1/nope.md", "# Nope\n");
  Write("p/1/img/lost.png", "png");
  Write("p/1/toc.json", R"([["a", "A", 0]])");
  std::filesystem::remove(std::filesystem::path(docsDir_) / "p/1/bad\\name.md");
  // Removing h.html drops both of its broken links and its asset warning.
  Remove("p/1/h.html");
  RunToEnd();
  // a.md is still unchanged, so its link that leads out of the version remains.
  EXPECT_EQ(Links(), (std::set<std::string>{
                         "a [away](../../q/1/x.md) page: leads outside its version",
                     }));
  // Rewriting a.md removes the out-of-version link; the heading added to b.md clears its title
  // warning.
  Write("p/1/a.md", "# A\n\n[B](b.md)\n");
  Write("p/1/b.md", "# B\n");
  run = RunToEnd();
  EXPECT_TRUE(Links().empty());
  EXPECT_EQ(Problems().size(), 4u);  // the four files the walk passes over
  // The four walk warnings still stand, yet this run counts as the last clean one.
  auto clean = report.LastCleanRun(Ctx());
  ASSERT_TRUE(clean.has_value() && clean->has_value());
  // The clean run is identified by this run's finish time.
  EXPECT_EQ(**clean, *run.FinishedAt);

  // Every run can still be looked at; an unknown one is not found.
  auto first = report.Problems(Ctx(), 1, 500, 0);
  ASSERT_TRUE(first.has_value());
  // Run 1 is the first run; its single error is bad\name, it has no earlier run, and run 2 follows
  // it.
  EXPECT_EQ(first->Errors, 1);
  EXPECT_FALSE(first->Earlier.has_value());
  EXPECT_EQ(first->Later, std::optional<int64_t>(2));
  // A run number with no run behind it yields ErrNotFound rather than an empty report.
  EXPECT_TRUE(report.Problems(Ctx(), 99, 50, 0).error().Is(ErrNotFound));
}

TEST(SynonymsTest, GroupsAreNormalisedOrRefusedWithAReason) {
  struct Case {
    std::vector<std::string> words;
    std::string want;  // the words joined by "|", or the refusal
  };
  // Traced through the cases: words are trimmed and lowercased, blank words are dropped, inner
  // runs of spaces or tabs shrink to one space, fewer than two remaining words are refused, words
  // equal after case folding are refused, and 64 characters is allowed while 65 is refused with a
  // cut, ellipsised prefix.
  const Case cases[] = {
      {{" K8s ", "Kubernetes", ""}, "k8s|kubernetes"},
      {{"env   var", "Environment\tVariable"}, "env var|environment variable"},
      {{"k8s"}, "invalid input: a group needs at least two words"},
      {{"k8s", "", " "}, "invalid input: a group needs at least two words"},
      {{"pg", "PG"}, "invalid input: “pg” is there twice"},
      {{"x", std::string(65, 'y')},
       "invalid input: “yyyyyyyyyyyyyyyyyyyyyyyy…” is longer than 64 characters"},
      {{"x", std::string(64, 'y')}, "x|" + std::string(64, 'y')},
  };
  for (const Case& c : cases) {
    auto got = NormalizeSynonyms(c.words);
    std::string text;
    if (got) {
      // Joins the accepted words with "|" so the result compares against a single string.
      for (const auto& w : *got) text += (text.empty() ? "" : "|") + w;
    } else {
      text = got.error().Message();
    }
    EXPECT_EQ(text, c.want);
  }
  // SplitSynonyms splits on commas and newlines only, keeping the leading space of " b" for
  // NormalizeSynonyms to trim.
  EXPECT_EQ(SplitSynonyms("a, b\nc"), (std::vector<std::string>{"a", " b", "c"}));
}

TEST_F(InsightsTest, SynonymsChangeSearchesAtOnceAndKeepEveryTypedWord) {
  Write("p/1/kube.md", "# Cluster guide\n\nDeploy pods on kubernetes clusters.\n");
  Write("p/1/env.md", "# Settings\n\nSet the environment variable HOME before you start.\n");
  Write("p/1/other.md", "# Other\n\nPods are small.\n");
  NewIx();
  RunToEnd();
  // Loads the stored groups; the second service created further down sees the same groups.
  auto synonyms = SynonymService::New(Ctx(), *store_);
  ASSERT_TRUE(synonyms.has_value());
  obs::Nop nop;
  // The keys of the hits; "~" marks those of a search that could not match every word.
  auto keys = [&](const std::string& text) {
    // Groups are passed with each search, so a change applies without another index run.
    auto res =
        Search(*index_, nop, "api", search::Query{.Text = text}, {.Synonyms = synonyms->get()});
    EXPECT_TRUE(res.has_value());
    std::set<std::string> out;
    if (res) {
      for (const auto& h : res->Hits) out.insert((res->Partial ? "~" : "") + h.Key);
    }
    return out;
  };
  using Keys = std::set<std::string>;
  // The built-in abbreviations apply with no group at all.
  EXPECT_EQ(keys("env vars"), Keys{"p/1/env"});
  EXPECT_EQ(keys("k8s"), Keys{"p/1/kube"});
  EXPECT_EQ(keys("cncf"), Keys{});
  ASSERT_TRUE((*synonyms)->Create(Ctx(), {"cncf", "kubernetes"}, "root").has_value());
  ASSERT_TRUE((*synonyms)->Create(Ctx(), {"env var", "environment variable"}, "root").has_value());
  // No index run separates the Create calls from this search.
  EXPECT_EQ(keys("cncf"), Keys{"p/1/kube"});
  // Matching ignores case; other.md mentions pods but neither cncf nor kubernetes, so it is left
  // out.
  EXPECT_EQ(keys("CNCF pods"), Keys{"p/1/kube"});
  // The typed word still counts: only the last resort, any of the words, finds the page.
  EXPECT_EQ(keys("cncf bananas"), Keys{"~p/1/kube"});
  EXPECT_EQ(keys("env var"), Keys{"p/1/env"});
  EXPECT_EQ(keys("\"cncf\""), Keys{});  // a quoted phrase is matched as typed

  // Stored: a new service (a restart) applies them too; a removed group is gone at once.
  auto again = SynonymService::New(Ctx(), *store_);
  ASSERT_TRUE(again.has_value());
  // The list comes from the new service, so it reflects what was stored.
  auto groups = (*again)->List(Ctx());
  ASSERT_TRUE(groups.has_value());
  ASSERT_EQ(groups->size(), 2u);
  // The first-created group comes first, with its words as normalised.
  EXPECT_EQ(groups->at(0).Words, (std::vector<std::string>{"cncf", "kubernetes"}));
  // The group is deleted through the first service, and its effect shows in the next search.
  ASSERT_TRUE((*synonyms)->Delete(Ctx(), groups->at(0).ID, "root").has_value());
  EXPECT_EQ(keys("cncf"), Keys{});
  // A second delete of the same ID finds nothing.
  EXPECT_TRUE((*synonyms)->Delete(Ctx(), groups->at(0).ID, "root").error().Is(ErrNotFound));
  EXPECT_TRUE((*synonyms)->Update(Ctx(), 99, {"a", "b"}, "root").error().Is(ErrNotFound));
}

class SearchLogTest : public testing::StoreTest {
 protected:
  // A fixed clock, so searched_at and day have known values that move only through Advance.
  core::testing::FakeEnv env_{core::ParseDBTime("2026-03-10T12:00:00Z")};
};

TEST_F(SearchLogTest, RowsHoldTheSearchAndNothingOfWhoMadeIt) {
  // The query limit is 10 characters and no observer is given.
  SearchLog log(*store_, {.MaxQueryChars = 10}, nullptr, env_);
  // The query is trimmed, lowercased and its spaces collapsed, giving "install guide for
  // everyone", then cut to 10 characters: "install gu".
  const std::string ref = log.Record({.Surface = "web",
                                      .Query = "  Install   GUIDE for everyone ",
                                      .Product = "p",
                                      .Version = "1",
                                      .Book = "main",
                                      .Hits = 3,
                                      .Fuzzy = true,
                                      .Suggested = false});
  EXPECT_EQ(ref.size(), 16u);
  log.Opened("install gUIde for everyone");  // the same text, normalised and cut
  log.Opened("Install   GU");
  log.Opened("never searched");
  // All four queued events are counted, including the opening that matches no search.
  EXPECT_EQ(log.Flush(Ctx()).value(), 4u);
  // No column records who searched.
  EXPECT_EQ(
      QueryText(*store_, "SELECT group_concat(name, ',') FROM pragma_table_info('search_log')"),
      "id,ref,searched_at,day,surface,query,product,version,book,hits,fuzzy,suggested,"
      "opened");
  EXPECT_EQ(
      QueryText(*store_,
                "SELECT searched_at || '|' || day || '|' || surface || '|' || query || '|' || "
                "product || '|' || version || '|' || book || '|' || hits || '|' || fuzzy || "
                "'|' || suggested || '|' || opened FROM search_log"),
      "2026-03-10T12:00:00Z|2026-03-10|web|install gu|p|1|main|3|1|0|2");
  EXPECT_EQ(QueryText(*store_, "SELECT searches || opened FROM search_daily"), "11");
}

TEST_F(SearchLogTest, FiguresOfAPeriodAndRetention) {
  SearchLog log(*store_, {.Retention = std::chrono::hours(24 * 2)}, nullptr, env_);
  auto search = [&](const std::string& q, int64_t hits, bool open) {
    log.Record({.Surface = "api", .Query = q, .Hits = hits});
    if (open) log.Opened(q);
  };
  // Day one brings four searches: kettle twice once case is folded, teapot with no hits, and cups
  // with hits but never opened.
  search("kettle", 2, true);
  search("Kettle", 2, false);
  search("teapot", 0, false);
  search("cups", 4, false);
  env_.Advance(std::chrono::hours(24));
  search("teapot", 0, false);
  ASSERT_TRUE(log.Flush(Ctx()).has_value());

  // The period is given in reverse, and the report swaps its ends.
  auto f = log.Report(Ctx(), "2026-03-11", "2026-03-09");  // swapped
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->From, "2026-03-09");
  // Five searches in all, two with zero hits (both teapot), and one opened (kettle).
  EXPECT_EQ(std::tie(f->Searches, f->ZeroHits, f->Opened), std::make_tuple(5, 2, 1));
  ASSERT_EQ(f->Top.size(), 3u);
  EXPECT_EQ(f->Top[0].Query, "kettle");  // 2, before teapot (2) by name
  EXPECT_EQ(f->Top[0].Searches, 2);
  ASSERT_EQ(f->NoHits.size(), 1u);
  EXPECT_EQ(f->NoHits[0].Query, "teapot");
  EXPECT_EQ(f->NoHits[0].ZeroHits, 2);
  // cups is the only query that had hits and was never opened; teapot, with no hits, is not listed
  // here.
  ASSERT_EQ(f->Unopened.size(), 1u);
  EXPECT_EQ(f->Unopened[0].Query, "cups");
  // There is one entry per day of the period, including the first day, which has no searches.
  ASSERT_EQ(f->Days.size(), 3u);
  EXPECT_EQ(f->Days[0].Searches, 0);
  EXPECT_EQ(f->Days[1].Searches, 4);
  EXPECT_EQ(f->Days[2].Searches, 1);

  // A period without searches is empty, not an error.
  auto none = log.Report(Ctx(), "1999-01-01", "1999-01-31");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->Searches, 0);
  EXPECT_TRUE(none->Top.empty());
  // Every day of the empty period still has an entry.
  EXPECT_EQ(none->Days.size(), 31u);

  // Two days after the last search, the first day is older than the retention.
  env_.Advance(std::chrono::hours(48));
  // The four searches of the first day go, and that day's daily row goes with them.
  EXPECT_EQ(log.Prune(Ctx()).value(), 4);
  EXPECT_EQ(QueryText(*store_, "SELECT count(*) || '/' || group_concat(day) FROM search_daily"),
            "1/2026-03-11");
}

TEST_F(SearchLogTest, AFailingWriteNeverFailsTheSearchAndIsCounted) {
  // Counts search log errors and ignores every other event.
  class Errors final : public obs::Observer {
   public:
    void APIAuthFailure(std::string_view) override {}
    void GuestRedemption(std::string_view) override {}
    void IndexRunDone(const obs::IndexRun&) override {}
    void Login(std::string_view, std::string_view) override {}
    void SearchDone(std::string_view, std::string_view, std::chrono::nanoseconds, bool) override {}
    void WatcherEvent() override {}
    void WatcherRun() override {}
    void SearchLogError() override { ++count; }
    int count = 0;
  } errors;
  SearchLog log(*store_, {}, &errors, env_);
  // Dropping the table makes the next flush fail.
  testing::Exec(*store_, "DROP TABLE search_daily");
  // Recording still hands back a reference; the failure surfaces only at flush.
  EXPECT_FALSE(log.Record({.Surface = "web", .Query = "x"}).empty());
  testing::LogCapture logs;
  EXPECT_FALSE(log.Flush(Ctx()).has_value());
  EXPECT_EQ(errors.count, 1);
  EXPECT_EQ(logs.WithMsg("recording searches").size(), 1u);
  // The search_log insert was rolled back together with the failed daily update.
  EXPECT_EQ(QueryText(*store_, "SELECT count(*) FROM search_log"), "0");  // one transaction
  EXPECT_EQ(log.Flush(Ctx()).value(), 0u);                                // dropped, not retried

  // With logging disabled, Record returns an empty reference and queues nothing.
  SearchLog off(*store_, {.Enabled = false}, &errors, env_);
  EXPECT_EQ(off.Record({.Surface = "web", .Query = "x"}), "");
  EXPECT_EQ(off.Flush(Ctx()).value(), 0u);
}

}  // namespace
}  // namespace tessary::services
