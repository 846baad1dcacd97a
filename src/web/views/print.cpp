/*
 * Renders a book's print view in two steps. PrintBookHead writes the title, the print button and
 * the contents list, and then each PrintBookPage call writes one page's section. The contents link
 * to "#print-page-N", where N is the item's index plus one. PrintedPage.Position must use the same
 * 1-based count for those links to land.
 */
#include "web/views/print.h"

#include <algorithm>

#include "web/views/read.h"

namespace tessary::web::views {

namespace {

std::string sectionID(size_t position) { return "print-page-" + std::to_string(position); }

}  // namespace

Result<void> PrintBookHead(Html& out, std::string_view product, std::string_view version,
                           const docs::Book& book) {
  if (auto err = out.Check()) return Fail(*err);
  out.Open("header", {{"class", "print-head"}});
  out.Element("h1", {}, book.Title);
  out.Element("p", {{"class", "hint"}},
              std::string(product) + " " + std::string(version) + " · " +
                  std::to_string(book.Items.size()) +
                  (book.Items.size() == 1 ? " page" : " pages"));
  out.Open("p", {{"class", "print-actions"}});
  out.Element("button", {{"type", "button"}, {"class", "btn primary"}, {"data-print", ""}},
              "Print or save as PDF");
  out.Close("p");
  out.Close("header");
  out.Raw("\n");
  out.Open("nav", {{"class", "print-contents"}, {"aria-labelledby", "print-contents-title"}});
  out.Element("h2", {{"id", "print-contents-title"}}, "Contents");
  out.Open("ol");
  // The shallowest depth becomes level 0: depths 2, 3 and 5 give toc-l0, toc-l1 and toc-l3. An
  // empty book writes an empty list.
  int64_t top = book.Items.empty() ? 0 : book.Items.front().Depth;
  for (const auto& item : book.Items) top = std::min(top, item.Depth);
  for (size_t i = 0; i < book.Items.size(); ++i) {
    const auto& item = book.Items[i];
    // Deeper levels are capped, so an item 8 levels below the top still gets toc-l6.
    const int64_t level = std::min<int64_t>(item.Depth - top, 6);
    out.Open("li", {{"class", "toc-l" + std::to_string(level)}});
    out.Element("a", {{"href", "#" + sectionID(i + 1)}}, item.Title);
    out.Close("li");
  }
  out.Close("ol");
  out.Close("nav");
  out.Raw("\n");
  return {};
}

Result<void> PrintBookPage(Html& out, const PrintedPage& page) {
  if (auto err = out.Check()) return Fail(*err);
  out.Open("section", {{"class", "print-page"}, {"id", sectionID(page.Position)}});
  // A failed page still gets its section and id, so its contents link keeps working.
  if (page.Failed) {
    out.Element("h2", {{"class", "print-page-title"}}, page.Title);
    out.Element("p", {{"class", "notice warning"}}, "This page could not be loaded.");
  } else {
    // The title heading is added only when RepeatsTitle does not find the title among the page's
    // own headings, so the title is not shown twice.
    if (!RepeatsTitle(PageHeadings(page.HTML), page.Title)) {
      out.Element("h2", {{"class", "print-page-title"}}, page.Title);
    }
    out.Open("div", {{"class", "markdown-body"}, {"data-format", page.Format}});
    // The page HTML goes in through Raw as markup, after FocusableScrollers has processed it.
    out.Raw(FocusableScrollers(page.HTML));
    out.Close("div");
  }
  out.Close("section");
  out.Raw("\n");
  return {};
}

}  // namespace tessary::web::views
