// The read page: the book's navigation beside the rendered page, the scoped search form, the
// match bar of a search's marks, the previous and next links and the page's origin.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "docs/catalog.h"
#include "services/pages.h"
#include "web/views/html_writer.h"
#include "web/views/versions.h"

namespace tessary::web::views {

// A heading of the page as the "On this page" list shows it.
struct OutlineEntry {
  int Depth = 0;  // 0 for the page's top section level, 1 below it
  std::string ID;
  std::string Text;
};

// The headings of a rendered page that carry an id, in order, with their text (tags dropped,
// character references decoded).
struct PageHeading {
  int Level = 0;  // 1 to 6
  std::string ID;
  std::string Text;
};
std::vector<PageHeading> PageHeadings(std::string_view html);

// The "On this page" list of a page: its sections and their subsections, the heading that
// repeats the page title left out; empty for a page with fewer than three.
std::vector<OutlineEntry> PageOutline(const std::vector<PageHeading>& headings,
                                      std::string_view title);

// True when the page's first heading says the page title again (letter case and spacing aside).
bool RepeatsTitle(const std::vector<PageHeading>& headings, std::string_view title);

struct ReadView {
  services::Page Page;           // HTML already marked when Marks > 0
  std::optional<docs::Nav> Nav;  // the book's navigation, when found
  std::string PrevTitle;
  std::string NextTitle;
  std::string SearchText;  // the "hl" text after trimming and cutting
  int Marks = 0;
  std::vector<OutlineEntry> Outline;    // "On this page"; empty for short pages
  bool TitleInText = false;             // the page's own first heading is its title
  std::vector<VersionChoice> Versions;  // the switcher, newest first
  std::optional<VersionNotice> Notice;  // the banner of an older or pre-release version
};

// The address of the book's print view.
std::string PrintURL(std::string_view product, std::string_view version, std::string_view book);

// The link to another slug of the page's product and version, through the URL filter.
std::string ReadURL(const services::Page& page, std::string_view slug);

// A rendered page's code blocks and tables made reachable from the keyboard and named for
// assistive technology, since they scroll sideways when wide: a code block is its own scroll
// region; a table keeps its table semantics inside a scrolling region around it (outermost
// tables only).
std::string FocusableScrollers(std::string_view html);

// "N match(es) for “text”".
std::string HLSummary(int marks, std::string_view text);

// The book window around the page.
Result<void> TocNav(Html& out, const services::Page& page, const docs::Nav& nav);

// The read page's content.
Result<void> ReadPage(Html& out, const ReadView& view);

}  // namespace tessary::web::views
