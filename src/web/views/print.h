// The print view of a book: its contents, then every page of it in order, for the browser to
// print or save as a PDF (the print stylesheet starts each page on a new sheet).
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "docs/catalog.h"
#include "web/views/html_writer.h"

namespace tessary::web::views {

// The head of the print view: the book's title, the print button and its contents, each entry
// linking to the page's section below ("#print-page-" and the item's position, from 1).
Result<void> PrintBookHead(Html& out, std::string_view product, std::string_view version,
                           const docs::Book& book);

// One page of the book: its section with the title (unless the page's own first heading says
// it) and the rendered page; `html` empty and `failed` set for a page that could not be loaded.
struct PrintedPage {
  size_t Position = 0;  // 1-based, as in the contents
  std::string Title;
  std::string Format;
  std::string_view HTML;
  bool Failed = false;
};
Result<void> PrintBookPage(Html& out, const PrintedPage& page);

}  // namespace tessary::web::views
