// The read page: the book's navigation beside the rendered page, the scoped search form, the
// match bar of a search's marks, the previous and next links and the page's origin.
#pragma once

#include <optional>
#include <string>

#include "core/error.h"
#include "docs/catalog.h"
#include "services/pages.h"
#include "web/views/html_writer.h"

namespace tessary::web::views {

struct ReadView {
  services::Page Page;           // HTML already marked when Marks > 0
  std::optional<docs::Nav> Nav;  // the book's navigation, when found
  std::string PrevTitle;
  std::string NextTitle;
  std::string SearchText;  // the "hl" text after trimming and cutting
  int Marks = 0;
};

// The link to another slug of the page's product and version, through the URL filter.
std::string ReadURL(const services::Page& page, std::string_view slug);

// "N match(es) for “text”".
std::string HLSummary(int marks, std::string_view text);

// The book window around the page.
Result<void> TocNav(Html& out, const services::Page& page, const docs::Nav& nav);

// The read page's content.
Result<void> ReadPage(Html& out, const ReadView& view);

}  // namespace tessary::web::views
