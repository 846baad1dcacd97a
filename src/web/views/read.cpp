#include "web/views/read.h"

#include <algorithm>

#include "docs/render.h"

namespace tessary::web::views {

std::string ReadURL(const services::Page& page, std::string_view slug) {
  return SafeURL(docs::ReadPath(page.Product, page.Version, slug));
}

std::string HLSummary(int marks, std::string_view text) {
  return std::to_string(marks) + (marks == 1 ? " match" : " matches") + " for “" +
         std::string(text) + "”";
}

namespace {

void tocRow(Html& out, const services::Page& page, const docs::TOCItem& item, size_t level,
            std::string_view extra, bool active) {
  std::string cls = "toc-row toc-l" + std::to_string(std::min<size_t>(level, 6));
  if (!extra.empty()) cls += " " + std::string(extra);
  if (active) {
    out.Element(
        "a",
        {{"class", cls + " active"}, {"href", ReadURL(page, item.Slug)}, {"aria-current", "page"}},
        item.Title);
  } else {
    out.Element("a", {{"class", cls}, {"href", ReadURL(page, item.Slug)}}, item.Title);
  }
  out.Text(" ");
}

void moreRow(Html& out, size_t level, int64_t count, std::string_view where) {
  out.Element(
      "span",
      {{"class", "toc-row toc-l" + std::to_string(std::min<size_t>(level, 6)) + " toc-more"}},
      "… " + std::to_string(count) + " more " + std::string(where));
  out.Text(" ");
}

}  // namespace

Result<void> TocNav(Html& out, const services::Page& page, const docs::Nav& nav) {
  if (auto err = out.Check()) return Fail(*err);
  out.Open("nav", {{"class", "toc"}, {"aria-label", "Table of contents"}});
  const size_t depth = nav.Ancestors.size();
  for (size_t i = 0; i < nav.Ancestors.size(); ++i) {
    tocRow(out, page, nav.Ancestors[i], i, "toc-ancestor", false);
  }
  if (nav.HiddenBefore > 0) moreRow(out, depth, nav.HiddenBefore, "above");
  for (const auto& s : nav.Siblings) {
    if (s.Slug == page.Slug) {
      tocRow(out, page, s, depth, "", true);
      for (const auto& c : nav.Children) tocRow(out, page, c, depth + 1, "", false);
    } else {
      tocRow(out, page, s, depth, "", false);
    }
  }
  if (nav.HiddenAfter > 0) moreRow(out, depth, nav.HiddenAfter, "below");
  out.Close("nav");
  return {};
}

namespace {

bool absoluteWebAddress(std::string_view s) {
  return s.starts_with("http://") || s.starts_with("https://");
}

void scopedForm(Html& out, const services::Page& p) {
  out.Open("form", {{"class", "search-form scoped"},
                    {"method", "get"},
                    {"action", "/search"},
                    {"role", "search"}});
  out.Void("input", {{"type", "search"},
                     {"name", "q"},
                     {"placeholder", "Search in " + p.Product + " " + p.Version + "…"},
                     {"aria-label", "Search in this version"},
                     {"maxlength", "500"}});
  out.Void("input", {{"type", "hidden"}, {"name", "product"}, {"value", p.Product}});
  out.Void("input", {{"type", "hidden"}, {"name", "version"}, {"value", p.Version}});
  if (!p.Book.empty()) out.Void("input", {{"type", "hidden"}, {"name", "book"}, {"value", p.Book}});
  out.Element("button", {{"type", "submit"}, {"class", "btn secondary"}}, "Search");
  out.Close("form");
}

void matchBar(Html& out, const ReadView& v) {
  out.Open("div", {{"class", "hl-bar"}, {"role", "status"}});
  out.Open("span", {{"class", "hl-text"}});
  out.Text(HLSummary(v.Marks, v.SearchText));
  out.Text(" ");
  out.Element("span", {{"class", "hl-position mono"}, {"data-hl-position", ""}}, "");
  out.Close("span");
  out.Open("span", {{"class", "hl-actions"}});
  out.Element("button",
              {{"type", "button"},
               {"class", "btn secondary"},
               {"data-hl-prev", ""},
               {"title", "Previous match"},
               {"aria-label", "Previous match"}},
              "↑");
  out.Element("button",
              {{"type", "button"},
               {"class", "btn secondary"},
               {"data-hl-next", ""},
               {"title", "Next match"},
               {"aria-label", "Next match"}},
              "↓");
  out.Element("a", {{"class", "btn secondary"}, {"href", ReadURL(v.Page, v.Page.Slug)}}, "Clear");
  out.Close("span");
  out.Close("div");
}

}  // namespace

Result<void> ReadPage(Html& out, const ReadView& v) {
  if (auto err = out.Check()) return Fail(*err);
  const services::Page& p = v.Page;
  out.Open("div", {{"class", "split windows"}, {"id", "reader"}});
  out.Raw("\n");
  out.Open("aside", {{"class", "sidebar"}});
  out.Open("div", {{"class", "window-title"}});
  out.Element("h2", {}, v.Nav ? v.Nav->Book.Title : p.Product + " " + p.Version);
  out.Close("div");
  out.Open("div", {{"class", "window-body"}});
  if (v.Nav) {
    if (auto done = TocNav(out, p, *v.Nav); !done) return done;
  } else {
    out.Element("p", {{"class", "hint"}}, "This page is not part of a table of contents.");
  }
  out.Open("p", {{"class", "toc-foot"}});
  out.Element("a", {{"class", "link"}, {"href", "/"}}, "All documentation");
  out.Close("p");
  out.Close("div");
  out.Close("aside");
  out.Raw("\n");

  out.Open("article", {{"class", "content"}});
  out.Open("div", {{"class", "window-title"}});
  out.Element("h1", {}, p.Title);
  out.Element("span", {{"class", "badge untracked mono"}}, p.Product + " " + p.Version);
  out.Close("div");
  out.Open("div", {{"class", "window-body"}});
  scopedForm(out, p);
  if (v.Marks > 0) matchBar(out, v);
  out.Open("div", {{"class", "markdown-body"}, {"data-format", p.Format}});
  out.Raw(p.HTML);
  out.Close("div");
  if (!p.Prev.empty() || !p.Next.empty()) {
    out.Open("nav", {{"class", "pager"}, {"aria-label", "Previous and next page"}});
    if (!p.Prev.empty()) {
      out.Element("a", {{"class", "btn secondary"}, {"href", ReadURL(p, p.Prev)}, {"rel", "prev"}},
                  "← " + v.PrevTitle);
    } else {
      out.Element("span", {}, "");
    }
    if (!p.Next.empty()) {
      out.Element("a", {{"class", "btn secondary"}, {"href", ReadURL(p, p.Next)}, {"rel", "next"}},
                  v.NextTitle + " →");
    }
    out.Close("nav");
  }
  out.Open("p", {{"class", "reader-meta hint"}});
  if (!p.Fetched.empty()) out.Text("Fetched " + p.Fetched + ". ");
  if (absoluteWebAddress(p.Source)) {
    out.Element("a",
                {{"class", "link"},
                 {"href", SafeURL(p.Source)},
                 {"target", "_blank"},
                 {"rel", "noopener noreferrer"}},
                "Original page ↗");
  }
  out.Close("p");
  out.Close("div");
  out.Close("article");
  out.Raw("\n");
  out.Close("div");
  return {};
}

}  // namespace tessary::web::views
