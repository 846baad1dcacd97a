// The title and the text of a parsed HTML page, shared by Parse and Extract (internal to docs).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "docs/document.h"
#include "html/parse.h"

namespace tessary::docs::internal {

// The trimmed text of the first <title> with any, else of the first <h1>; "" when none.
std::string HTMLTitle(const html::ParseTree& tree);
// The text and headings of the page (the headings not yet compared with the title); with
// `links`, its a[href] and img[src] are appended there too.
Document::Extracted ExtractHTML(const html::ParseTree& tree,
                                std::vector<WrittenLink>* links = nullptr);
// The same for a Markdown body.
Document::Extracted ExtractMarkdown(std::string_view body,
                                    std::vector<WrittenLink>* links = nullptr);
// The page's HTML (Document::HTML of an "html" page); with `title` not null, also the trimmed
// text of the first <title> with any, else of the first <h1> (as HTMLTitle), from the same parse.
Result<std::string> RenderHTML(const Document& doc, std::string* title);
// The headings (one per line) without those equal to the title (trimmed, under Unicode case
// folding).
std::string DropTitleHeadings(const std::string& headings, std::string_view title);

}  // namespace tessary::docs::internal
