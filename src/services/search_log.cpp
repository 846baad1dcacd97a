/*
 * Collects searches and opened-hit marks in an in-memory queue under mu_ and writes them to the
 * database in batches. Record and Opened only normalize the query and append. Run flushes every
 * second in one transaction, prunes at start and then hourly, and flushes once more at the end.
 * Report sums per-day, per-query rows for a period into totals, a daily chart and ranked lists of
 * query texts.
 */
#include "services/search_log.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "core/crypto.h"
#include "core/log.h"
#include "core/timefmt.h"
#include "core/unicode.h"
#include "services/queries/insights.h"

namespace tessary::services {

namespace {

// Bytes of randomness in a search's name: 12 give 16 URL-safe Base64 characters.
constexpr size_t kRefBytes = 12;
// The chart is filled only when the last day is fewer than 366 days after the first, so it lists
// at most 366 days.
constexpr int64_t kMaxChartDays = 366;

// Lets observer_ never be null, so calls on it need no check.
obs::Observer* nop() {
  static obs::Nop n;
  return &n;
}

}  // namespace

std::optional<std::chrono::sys_days> ParseDay(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  int y = 0;
  unsigned m = 0, d = 0;
  auto num = [&](size_t from, size_t len, auto& out) {
    // The end check rejects a field with anything left after the digits; from_chars also rejects
    // spaces and a leading '+'.
    auto [end, ec] = std::from_chars(s.data() + from, s.data() + from + len, out);
    return ec == std::errc() && end == s.data() + from + len;
  };
  if (!num(0, 4, y) || !num(5, 2, m) || !num(8, 2, d)) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
  // ok() rejects month 0 or 13 and a day past its month's end.
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd);
}

std::string DayText(std::chrono::sys_days day) {
  std::chrono::year_month_day ymd(day);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

std::string NormalizeSearchText(std::string_view text, size_t max_chars) {
  std::string valid = core::ToValidUTF8(text);
  std::string_view s = valid;
  std::string out;
  bool space = false;
  size_t chars = 0;
  for (size_t i = 0; i < s.size();) {
    auto [cp, n] = core::DecodeUTF8(s.substr(i));
    if (cp != core::kInvalidCodePoint && core::IsSpace(cp)) {
      // Leading whitespace is dropped because nothing is written yet; a run of it inside the text
      // becomes one pending space.
      space = !out.empty();
    } else {
      if (space) {
        // A pending space is written only together with the character after it, and only if both
        // fit, so the result never ends in a space. With max_chars 3, "ab cd" stops at "ab": the
        // space would be the 3rd character and "c" the 4th.
        if (chars + 1 >= max_chars) break;
        out.push_back(' ');
        ++chars;
      }
      space = false;
      if (chars >= max_chars) break;
      out.append(s.substr(i, n));
      ++chars;
    }
    i += n;
  }
  std::string folded = core::FoldCase(out);
  // Folding may change lengths; cut again on a character boundary.
  if (core::CodePointCount(folded) > max_chars) {
    size_t i = 0;
    // Advances over max_chars whole characters, so the resize never splits a UTF-8 sequence.
    for (size_t c = 0; c < max_chars && i < folded.size(); ++c) {
      i += core::DecodeUTF8(std::string_view(folded).substr(i)).second;
    }
    folded.resize(i);
  }
  return folded;
}

SearchLog::SearchLog(db::DB& db, SearchLogSettings settings, obs::Observer* observer,
                     core::Env& env)
    : db_(db), settings_(settings), observer_(observer ? observer : nop()), env_(env) {}

std::string SearchLog::Record(const SearchRecord& r) {
  // Disabled logging returns "" without counting an error; a failed random draw or a full queue
  // counts one.
  if (!settings_.Enabled) return "";
  auto bytes = env_.RandomBytes(kRefBytes);
  if (!bytes) {
    observer_->SearchLogError();
    return "";
  }
  pending p;
  p.ref = core::Base64URLEncode(*bytes);
  // The time is taken now, not at flush, and its first 10 characters later serve as the day.
  p.at = core::FormatDBTime(env_.Now());
  p.search = r;
  p.search.Query = NormalizeSearchText(r.Query, settings_.MaxQueryChars);
  std::string ref = p.ref;
  {
    std::lock_guard lock(mu_);
    if (queue_.size() >= settings_.MaxPending) {
      observer_->SearchLogError();
      // The search is dropped and the caller's hit links carry no name.
      return "";
    }
    queue_.push_back(std::move(p));
  }
  return ref;
}

void SearchLog::Opened(std::string_view query) {
  if (!settings_.Enabled) return;
  pending p;
  p.opened = true;
  p.at = core::FormatDBTime(env_.Now());
  p.search.Query = NormalizeSearchText(query, settings_.MaxQueryChars);
  // A query that normalizes to nothing is skipped; a full queue drops the mark without counting an
  // error, unlike Record.
  if (p.search.Query.empty()) return;
  std::lock_guard lock(mu_);
  if (queue_.size() >= settings_.MaxPending) return;
  queue_.push_back(std::move(p));
}

Result<size_t> SearchLog::Flush(const core::Context& ctx) {
  // flushMu_ keeps two flushes from overlapping; the queue is swapped out under mu_ alone, so
  // Record and Opened are not blocked during database work.
  std::lock_guard flushing(flushMu_);
  std::vector<pending> batch;
  {
    std::lock_guard lock(mu_);
    batch.swap(queue_);
  }
  if (batch.empty()) return size_t{0};
  Result<void> st;
  auto tx = db_.Begin(ctx);
  if (!tx) {
    st = Fail(tx.error());
  } else {
    queries::Insights q(**tx);
    for (const pending& p : batch) {
      if (p.opened) {
        // Marks by day and normalized query; a success leaves st as it was.
        auto marked = q.MarkOpened(ctx, p.at.substr(0, 10), p.search.Query);
        if (!marked) st = Fail(marked.error());
      } else {
        const SearchRecord& s = p.search;
        st = q.InsertSearch(ctx, {p.ref, p.at, p.at.substr(0, 10), s.Surface, s.Query, s.Product,
                                  s.Version, s.Book, s.Hits, s.Fuzzy, s.Suggested});
      }
      // The first failure stops the loop before Commit. The batch is not queued again, and each of
      // its entries counts as one log error.
      if (!st) break;
    }
    if (st) st = (*tx)->Commit();
  }
  if (!st) {
    core::log::Error("recording searches", {{"searches", batch.size()}, {"error", st.error()}});
    for (size_t i = 0; i < batch.size(); ++i) observer_->SearchLogError();
    return Fail(st.error());
  }
  return batch.size();
}

Result<int64_t> SearchLog::Prune(const core::Context& ctx) {
  const core::Time cutoff = env_.Now() - settings_.Retention;
  const std::string before = core::FormatDBTime(cutoff);
  // A day is kept while any of its searches is.
  queries::Insights q(db_.GetPool());
  auto n = q.DeleteSearchesBefore(ctx, before, before.substr(0, 10));
  if (!n) return Fail(Wrap(n.error(), "prune search log"));
  if (*n > 0) core::log::Info("pruned search log", {{"deleted", *n}});
  return n;
}

void SearchLog::Run(const core::Context& ctx) {
  auto lastPrune = env_.Steady();
  // Errors after the context is done are not warned about.
  if (auto st = Prune(ctx); !st && !ctx.Done()) {
    core::log::Warn("pruning search log", {{"error", st.error()}});
  }
  // Loops until env_.WaitFor reports the end. After the loop, a last flush runs on an uncancelled
  // context limited to two seconds, so the queue is still written at shutdown.
  while (!env_.WaitFor(ctx, std::chrono::seconds(1))) {
    (void)Flush(ctx);
    if (env_.Steady() - lastPrune >= std::chrono::hours(1)) {
      lastPrune = env_.Steady();
      if (auto st = Prune(ctx); !st && !ctx.Done()) {
        core::log::Warn("pruning search log", {{"error", st.error()}});
      }
    }
  }
  (void)Flush(ctx.WithoutCancel().WithTimeout(std::chrono::seconds(2)));
}

Result<SearchAnalytics> SearchLog::Report(const core::Context& ctx, std::string_view from,
                                          std::string_view to, int64_t limit) {
  SearchAnalytics out;
  std::string a(from), b(to);
  // YYYY-MM-DD text compares in the same order as the days it names, so the swap puts the earlier
  // day first.
  if (a > b) std::swap(a, b);
  out.From = a;
  out.To = b;
  // One pass over the period's days, summed here: cheaper than a grouping query per list.
  struct textHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // The transparent hash and equal_to<> let find take the row's string_view without building a
  // string.
  std::unordered_map<std::string, QueryFigure, textHash, std::equal_to<>> texts;
  std::vector<DayFigure> days;
  queries::Insights q(db_.GetPool());
  auto read = q.EachSearchDay(ctx, a, b, [&](const queries::Insights::SearchDayRow& row) {
    // Rows of one day merge only while consecutive, so this and the chart fill below rely on rows
    // arriving in day order.
    if (days.empty() || days.back().Day != row.Day) days.push_back({std::string(row.Day), 0, 0, 0});
    DayFigure& day = days.back();
    day.Searches += row.Searches;
    day.ZeroHits += row.ZeroHits;
    day.Opened += row.Opened;
    auto it = texts.find(row.Query);
    if (it == texts.end()) {
      it =
          texts.emplace(std::string(row.Query), QueryFigure{std::string(row.Query), 0, 0, 0}).first;
    }
    QueryFigure& f = it->second;
    f.Searches += row.Searches;
    f.ZeroHits += row.ZeroHits;
    f.Opened += row.Opened;
  });
  if (!read) return Fail(Wrap(read.error(), "read search analytics"));
  for (const DayFigure& d : days) {
    out.Searches += d.Searches;
    out.ZeroHits += d.ZeroHits;
    out.Opened += d.Opened;
  }
  // The first `limit` texts of those `keep` admits, most `by` first, then by text.
  auto pick = [&](auto keep, auto by) {
    std::vector<const QueryFigure*> chosen;
    for (const auto& [_, f] : texts) {
      if (keep(f)) chosen.push_back(&f);
    }
    auto before = [&](const QueryFigure* x, const QueryFigure* y) {
      if (by(*x) != by(*y)) return by(*x) > by(*y);
      return x->Query < y->Query;
    };
    // A negative limit lists nothing; partial_sort orders only the first n.
    const size_t n = std::min(chosen.size(), static_cast<size_t>(std::max<int64_t>(limit, 0)));
    std::partial_sort(chosen.begin(), chosen.begin() + static_cast<std::ptrdiff_t>(n), chosen.end(),
                      before);
    std::vector<QueryFigure> list;
    for (size_t i = 0; i < n; ++i) list.push_back(*chosen[i]);
    return list;
  };
  auto searches = [](const QueryFigure& f) { return f.Searches; };
  out.Top = pick([](const QueryFigure&) { return true; }, searches);
  out.NoHits = pick([](const QueryFigure& f) { return f.ZeroHits > 0; },
                    [](const QueryFigure& f) { return f.ZeroHits; });
  out.Unopened =
      pick([](const QueryFigure& f) { return f.Opened == 0 && f.Searches > f.ZeroHits; }, searches);
  // Every day of a period of dates, the quiet ones too, so that the chart shows them.
  auto first = ParseDay(a);
  auto last = ParseDay(b);
  if (first && last && (*last - *first).count() < kMaxChartDays) {
    size_t k = 0;
    for (auto day = *first; day <= *last; day += std::chrono::days(1)) {
      std::string name = DayText(day);
      // days is in day order, so k walks it alongside the calendar and gaps become zero rows.
      if (k < days.size() && days[k].Day == name) {
        out.Days.push_back(std::move(days[k++]));
      } else {
        out.Days.push_back({std::move(name), 0, 0, 0});
      }
    }
  } else {
    // Unparseable bounds or a period too long for the chart keep only the days that had rows.
    out.Days = std::move(days);
  }
  return out;
}

}  // namespace tessary::services
