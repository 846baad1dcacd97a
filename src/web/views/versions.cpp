/*
 * Renders the version-related HTML: the version and compare menus above a page, the banner on an
 * older, end-of-life or pre-release version, the block-by-block diff of one page between two
 * versions, and the list of pages that differ between two versions. Each public function checks
 * the writer first and writes only through Html, passing links through SafeURL and the docs path
 * builders. The diff page counts rows by kind for its summary, then walks them: change rows go
 * straight out, and each run of unchanged rows goes to unchangedRun, which keeps up to two rows of
 * context beside a change and folds the rest.
 */
#include "web/views/versions.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

#include "docs/render.h"

namespace tessary::web::views {

// ("2.1", "LTS") gives "2.1 (LTS)"; ("2.1", "") gives "2.1".
std::string VersionName(std::string_view name, std::string_view label) {
  std::string out(name);
  if (!label.empty()) out += " (" + std::string(label) + ")";
  return out;
}

namespace {

// kNone gives "", which versionBadges takes as no status badge.
std::string_view statusText(docs::VersionStatus s) {
  switch (s) {
    case docs::VersionStatus::kPreRelease:
      return "pre-release";
    case docs::VersionStatus::kEndOfLife:
      return "end of life";
    case docs::VersionStatus::kNone:
      break;
  }
  return "";
}

// A value outside the three cases falls through to "".
std::string_view foundText(docs::Found how) {
  switch (how) {
    case docs::Found::kSame:
      return "this page";
    case docs::Found::kParent:
      return "nearest parent page";
    case docs::Found::kStart:
      return "start of the version";
  }
  return "";
}

// The badges after a version's name: its status, and "newest".
void versionBadges(Html& out, docs::VersionStatus status, bool newest) {
  // End of life is styled as danger, pre-release as warning.
  if (std::string_view s = statusText(status); !s.empty()) {
    out.Text(" ");
    out.Element(
        "span",
        {{"class", status == docs::VersionStatus::kEndOfLife ? "badge danger" : "badge warning"}},
        s);
  }
  if (newest) {
    out.Text(" ");
    out.Element("span", {{"class", "badge complete"}}, "newest");
  }
}

// Only n == 1 takes the singular; 0 and every other count take the plural, so 0 gives "0 pages
// changed".
std::string plural(int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

Result<void> VersionMenus(Html& out, const std::vector<VersionChoice>& choices) {
  if (auto err = out.Check()) return Fail(*err);
  // With fewer than two choices there is nothing to switch to, and nothing is written.
  if (choices.size() < 2) return {};
  const VersionChoice* current = nullptr;
  // The last choice marked Current wins; with none marked, the summary reads just "Version ".
  for (const auto& c : choices) {
    if (c.Current) current = &c;
  }
  out.Open("div", {{"class", "version-bar"}});

  out.Open("details", {{"class", "version-menu"}, {"data-version-switcher", ""}});
  out.Open("summary", {{"class", "btn secondary"}});
  out.Text("Version " + (current ? VersionName(current->Name, current->Label) : std::string()));
  out.Close("summary");
  out.Open("ul", {{"class", "version-menu-list"}, {"aria-label", "Versions"}});
  for (const auto& c : choices) {
    // has-page marks a version that holds this same page and links to it.
    const bool held = c.How == docs::Found::kSame && !c.URL.empty();
    out.Open("li", {{"class", held ? "version-choice has-page" : "version-choice"}});
    // A version without a URL is listed as plain text, with "no pages" as its hint.
    if (c.URL.empty()) {
      out.Element("span", {{"class", "mono"}}, VersionName(c.Name, c.Label));
    } else if (c.Current) {
      out.Element("a", {{"class", "mono"}, {"href", SafeURL(c.URL)}, {"aria-current", "page"}},
                  VersionName(c.Name, c.Label));
    } else {
      out.Element("a", {{"class", "mono"}, {"href", SafeURL(c.URL)}}, VersionName(c.Name, c.Label));
    }
    versionBadges(out, c.Status, c.Newest);
    out.Text(" ");
    out.Element("span", {{"class", "hint"}},
                c.URL.empty() ? std::string_view("no pages") : foundText(c.How));
    out.Close("li");
  }
  out.Close("ul");
  out.Close("details");

  out.Text(" ");
  out.Open("details", {{"class", "version-menu"}, {"data-compare-menu", ""}});
  out.Element("summary", {{"class", "btn secondary"}}, "Compare with …");
  out.Open("ul", {{"class", "version-menu-list"}, {"aria-label", "Compare with"}});
  for (const auto& c : choices) {
    // The current version and those without a compare URL are left out; the menu is written even
    // when that leaves its list empty.
    if (c.Current || c.CompareURL.empty()) continue;
    out.Open("li", {{"class", "version-choice"}});
    out.Element("a", {{"class", "mono"}, {"href", SafeURL(c.CompareURL)}},
                VersionName(c.Name, c.Label));
    versionBadges(out, c.Status, c.Newest);
    out.Close("li");
  }
  out.Close("ul");
  out.Close("details");
  out.Close("div");
  return {};
}

Result<void> VersionBanner(Html& out, const VersionNotice& n) {
  if (auto err = out.Check()) return Fail(*err);
  // Product "Core", Version "3.0", Label "beta" gives "Core 3.0 (beta)".
  const std::string name = n.Product + " " + VersionName(n.Version, n.Label);
  std::string text;
  // A Kind outside the three cases leaves the text empty.
  switch (n.What) {
    case VersionNotice::Kind::kOlder:
      text = "You are reading " + name + ", an older version.";
      break;
    case VersionNotice::Kind::kEndOfLife:
      text = "You are reading " + name +
             ", which has reached its end of life and is no longer "
             "updated.";
      break;
    case VersionNotice::Kind::kPreRelease:
      text = "You are reading " + name + ", a pre-release: it may change before it is released.";
      break;
  }
  out.Open("div", {{"class", "notice warning version-banner"}, {"role", "note"}});
  out.Element("span", {{"aria-hidden", "true"}}, "⚠");
  out.Open("span");
  out.Text(text);
  if (!n.Newest.empty()) {
    // A pre-release points to the newest release, any other version to the newest version.
    out.Text(n.What == VersionNotice::Kind::kPreRelease ? " The newest release is "
                                                        : " The newest version is ");
    out.Text(n.Newest + ".");
  }
  // The link needs both a target name and a URL; its wording tells whether the same page exists
  // there (kSame) or only the nearest one.
  if (!n.Target.empty() && !n.URL.empty()) {
    out.Text(" ");
    out.Element("a", {{"class", "link"}, {"href", SafeURL(n.URL)}},
                n.How == docs::Found::kSame ? "Read this page in " + n.Target
                                            : "Go to the nearest page in " + n.Target);
    out.Text(".");
  }
  out.Close("span");
  out.Close("div");
  return {};
}

namespace {

constexpr size_t kContext = 2;         // unchanged blocks shown around a change
constexpr size_t kFoldAtLeast = 3;     // fewer hidden blocks than this are shown
constexpr size_t kFoldShownMax = 200;  // a longer unchanged run is only counted

// The visually hidden label tells screen readers the kind of change, which otherwise only the mark
// and the colour convey.
void blockText(Html& out, std::string_view tag, std::string_view label, std::string_view text) {
  out.Open(tag, {{"class", "diff-text"}});
  out.Element("span", {{"class", "visually-hidden"}}, label);
  out.Text(text);
  out.Close(tag);
}

// Unchanged and added rows show the new text, removed rows the old; a changed row shows its word
// pieces when it has any, else the whole old block deleted and the whole new block inserted.
void row(Html& out, const docs::DiffRow& r) {
  switch (r.Kind) {
    case docs::Change::kSame:
      out.Open("div", {{"class", "diff-row diff-same"}});
      out.Element("span", {{"class", "diff-mark"}, {"aria-hidden", "true"}}, " ");
      out.Element("div", {{"class", "diff-text"}}, r.New);
      out.Close("div");
      return;
    case docs::Change::kAdded:
      out.Open("div", {{"class", "diff-row diff-added"}});
      out.Element("span", {{"class", "diff-mark"}, {"aria-hidden", "true"}}, "+");
      blockText(out, "ins", "Added: ", r.New);
      out.Close("div");
      return;
    case docs::Change::kRemoved:
      out.Open("div", {{"class", "diff-row diff-removed"}});
      out.Element("span", {{"class", "diff-mark"}, {"aria-hidden", "true"}}, "−");
      blockText(out, "del", "Removed: ", r.Old);
      out.Close("div");
      return;
    case docs::Change::kChanged:
      out.Open("div", {{"class", "diff-row diff-changed"}});
      out.Element("span", {{"class", "diff-mark"}, {"aria-hidden", "true"}}, "~");
      out.Open("div", {{"class", "diff-text"}});
      out.Element("span", {{"class", "visually-hidden"}}, "Changed: ");
      if (r.Words.empty()) {
        out.Element("del", {{"class", "diff-block"}}, r.Old);
        out.Element("ins", {{"class", "diff-block"}}, r.New);
      } else {
        for (const docs::WordPiece& w : r.Words) {
          if (w.Kind == docs::Change::kAdded) {
            out.Element("ins", {}, w.Text);
          } else if (w.Kind == docs::Change::kRemoved) {
            out.Element("del", {}, w.Text);
          } else {
            out.Text(w.Text);
          }
        }
      }
      out.Close("div");
      out.Close("div");
      return;
  }
}

// The unchanged rows [from, to): up to kContext next to a change stay, the rest is folded away.
void unchangedRun(Html& out, const std::vector<docs::DiffRow>& rows, size_t from, size_t to,
                  bool changeBefore, bool changeAfter) {
  // head rows follow a change before the run and tail rows lead up to a change after it; a run of
  // 10 between two changes gives head 2, tail 2, hidden 6.
  const size_t n = to - from;
  const size_t head = changeBefore ? std::min(kContext, n) : 0;
  // tail is taken from what head leaves, so the two never overlap: a run of 3 between changes
  // gives head 2, tail 1, hidden 0.
  const size_t tail = changeAfter ? std::min(kContext, n - head) : 0;
  size_t hidden = n - head - tail;
  // Fewer than 3 hidden rows are shown in full, since a fold would save little: a run of 6 between
  // changes would hide 2, so all 6 are shown.
  if (hidden < kFoldAtLeast) {
    for (size_t i = from; i < to; ++i) row(out, rows[i]);
    return;
  }
  for (size_t i = from; i < from + head; ++i) row(out, rows[i]);
  const std::string label =
      plural(static_cast<int64_t>(hidden), "unchanged block", "unchanged blocks");
  // More than 200 hidden rows are only counted, not written; from 3 to 200 they go into a details
  // element the reader can open.
  if (hidden > kFoldShownMax) {
    out.Element("p", {{"class", "diff-fold hint"}}, label + " not shown");
  } else {
    out.Open("details", {{"class", "diff-fold"}});
    out.Element("summary", {}, label);
    for (size_t i = from + head; i < to - tail; ++i) row(out, rows[i]);
    out.Close("details");
  }
  for (size_t i = to - tail; i < to; ++i) row(out, rows[i]);
}

}  // namespace

Result<void> DiffPage(Html& out, const services::PageComparison& c) {
  if (auto err = out.Check()) return Fail(*err);
  out.Open("section", {{"class", "window diff-view"}});
  out.Open("div", {{"class", "window-title"}});
  out.Element("h1", {}, "Compare “" + c.Title + "”");
  out.Element("span", {{"class", "badge untracked mono"}}, c.Product + " " + c.From + " → " + c.To);
  out.Close("div");
  out.Open("div", {{"class", "window-body"}});

  out.Open("p", {{"class", "diff-versions"}});
  out.Text("From ");
  // Each side links to the page only when the page exists in that version.
  if (c.InFrom) {
    out.Element(
        "a", {{"class", "link mono"}, {"href", SafeURL(docs::ReadPath(c.Product, c.From, c.Slug))}},
        c.Product + " " + c.From);
  } else {
    out.Element("span", {{"class", "mono"}}, c.Product + " " + c.From);
  }
  out.Text(" to ");
  if (c.InTo) {
    out.Element(
        "a", {{"class", "link mono"}, {"href", SafeURL(docs::ReadPath(c.Product, c.To, c.Slug))}},
        c.Product + " " + c.To);
  } else {
    out.Element("span", {{"class", "mono"}}, c.Product + " " + c.To);
  }
  out.Text(" · ");
  out.Element("a",
              {{"class", "link"}, {"href", SafeURL(docs::ChangesPath(c.Product, c.From, c.To))}},
              "Every page changed from " + c.From + " to " + c.To);
  out.Close("p");

  // At most one notice is written: missing from From means all of it was added, otherwise missing
  // from To means all of it was removed.
  if (!c.InFrom || !c.InTo) {
    out.Open("p", {{"class", "notice info"}, {"role", "status"}});
    out.Element("span", {{"aria-hidden", "true"}}, "ℹ");
    out.Text(!c.InFrom ? " This page is not in " + c.From + ": all of it was added in " + c.To + "."
                       : " This page is not in " + c.To + ": all of it was removed.");
    out.Close("p");
  }
  // Bounded marks a diff that was not computed in full; the notice explains the unaligned blocks
  // and the changed blocks without word pieces.
  if (c.Diff.Bounded) {
    out.Open("p", {{"class", "notice warning"}, {"role", "status"}});
    out.Element("span", {{"aria-hidden", "true"}}, "⚠");
    out.Text(
        " This page is too large to compare in full: some parts are shown as removed and added "
        "without being lined up, and some changed blocks without their changed words.");
    out.Close("p");
  }

  const auto& rows = c.Diff.Rows;
  // Each comparison adds 1 or 0, counting the rows by kind.
  int64_t added = 0, removed = 0, changed = 0;
  for (const auto& r : rows) {
    added += r.Kind == docs::Change::kAdded;
    removed += r.Kind == docs::Change::kRemoved;
    changed += r.Kind == docs::Change::kChanged;
  }
  // With only unchanged rows, or no rows at all, the summary reads "No differences."
  if (added + removed + changed == 0) {
    out.Element("p", {{"class", "diff-summary"}, {"role", "status"}}, "No differences.");
  } else {
    out.Open("p", {{"class", "diff-summary"}, {"role", "status"}});
    out.Element("strong", {}, plural(added + removed + changed, "block differs", "blocks differ"));
    out.Text(": " + std::to_string(changed) + " changed, " + std::to_string(added) + " added, " +
             std::to_string(removed) + " removed.");
    out.Close("p");
  }

  out.Open("div", {{"class", "diff"}});
  // i moves on by one for a change row and by the whole run for unchanged rows; a run gets
  // changeBefore unless it starts at row 0 and changeAfter unless it reaches the last row, so a
  // leading or trailing run keeps context only on the side facing a change.
  for (size_t i = 0; i < rows.size();) {
    if (rows[i].Kind != docs::Change::kSame) {
      row(out, rows[i]);
      ++i;
      continue;
    }
    size_t j = i;
    while (j < rows.size() && rows[j].Kind == docs::Change::kSame) ++j;
    unchangedRun(out, rows, i, j, i > 0, j < rows.size());
    i = j;
    // The writer is checked after each unchanged run, so a failure ends the walk early.
    if (auto err = out.Check()) return Fail(*err);
  }
  out.Close("div");
  out.Close("div");
  out.Close("section");
  return {};
}

namespace {

void changeList(Html& out, std::string_view title, const std::vector<services::PageChange>& pages,
                const std::function<std::string(const services::PageChange&)>& url, bool counts) {
  // An empty list writes nothing, not even its heading.
  if (pages.empty()) return;
  out.Element("h2", {{"class", "changes-head"}},
              std::string(title) + " (" + std::to_string(pages.size()) + ")");
  out.Open("ul", {{"class", "change-list"}});
  for (const auto& p : pages) {
    out.Open("li");
    out.Element("a", {{"class", "link"}, {"href", SafeURL(url(p))}}, p.Title);
    out.Text(" ");
    out.Element("span", {{"class", "hint mono"}}, p.Slug);
    if (counts) {
      out.Text(" ");
      out.Element("span", {{"class", "badge warning"}},
                  plural(p.ChangedBlocks, "changed block", "changed blocks"));
    }
    out.Close("li");
  }
  out.Close("ul");
}

}  // namespace

Result<void> ChangesPage(Html& out, const services::VersionChanges& c) {
  if (auto err = out.Check()) return Fail(*err);
  out.Open("section", {{"class", "window changes-view"}});
  out.Open("div", {{"class", "window-title"}});
  out.Element("h1", {}, "Changes in " + c.Product + " from " + c.From + " to " + c.To);
  out.Close("div");
  out.Open("div", {{"class", "window-body"}});
  out.Open("p", {{"class", "hint"}});
  // Only the changed count goes through plural; added, removed and unchanged are bare numbers.
  out.Text("Pages compared by their text: " +
           plural(static_cast<int64_t>(c.Changed.size()), "page changed", "pages changed") + ", " +
           std::to_string(c.Added.size()) + " added, " + std::to_string(c.Removed.size()) +
           " removed, " + std::to_string(c.Unchanged) + " unchanged. ");
  // Links to the same comparison in the other direction, with From and To swapped.
  out.Element("a",
              {{"class", "link"}, {"href", SafeURL(docs::ChangesPath(c.Product, c.To, c.From))}},
              "From " + c.To + " to " + c.From);
  out.Close("p");
  // Unchanged pages alone still count as no differences.
  if (c.Changed.empty() && c.Added.empty() && c.Removed.empty()) {
    out.Element("p", {{"class", "diff-summary"}, {"role", "status"}}, "No differences.");
  }
  // Changed pages link to their diff and show their changed-block count; added pages link into the
  // To version, removed pages into the From version.
  changeList(
      out, "Changed pages", c.Changed,
      [&](const services::PageChange& p) {
        return docs::DiffPath(c.Product, c.From, c.To, p.Slug);
      },
      true);
  changeList(
      out, "Added pages", c.Added,
      [&](const services::PageChange& p) { return docs::ReadPath(c.Product, c.To, p.Slug); },
      false);
  changeList(
      out, "Removed pages", c.Removed,
      [&](const services::PageChange& p) { return docs::ReadPath(c.Product, c.From, p.Slug); },
      false);
  out.Close("div");
  out.Close("section");
  return {};
}

}  // namespace tessary::web::views
