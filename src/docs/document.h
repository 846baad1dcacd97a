// Documents: a page file turned into its front matter fields, title and body; the plain text and
// headings extracted from it for the search index; and its rendering as safe HTML.
//
// Parsing never fails: a file without usable front matter or title still yields a Document. All
// functions are pure and may run on any number of threads at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/text_marks.h"
#include "docs/library.h"

namespace tessary::docs {

// A parsed page: its Entry (Product, Version, Slug, Format, Size, ModTime; Key()), then:
struct Document : Entry {
  // Front matter "title", else the HTML <title> or first <h1> (html), the first "# " heading
  // outside code fences (markdown), else the last segment of the slug.
  std::string Title;
  // The page gave no title of its own: Title is the last segment of the slug.
  bool Untitled = false;
  std::string Source;   // front matter "source"; may be empty
  std::string Fetched;  // front matter "fetched"; may be empty
  std::string Body;     // the content after the byte order mark and the front matter

  // Plain text of the whole page and its headings, one per line, without those equal to the
  // title (under Unicode case folding). The headings of an HTML page are its h1 to h6 elements
  // and the terms of its definition lists (dt), whose words also stay in the page text. For "text"
  // documents the text is the Body unchanged and there are no headings.
  //
  // The text of "html" and "markdown" pages marks where its blocks end, so that the search index
  // never takes the last word of one block and the first word of the next for a phrase:
  // kBlockEnd stands for the line end after a block (paragraph, heading, list item, ...) and
  // kCellEnd for the space after a table cell. VisibleText turns them into that line end and
  // space. In HTML a block may start right after text of its parent: the white space before it
  // becomes a mark, or, when there is none, a kBlockEnd is added so that the words on either
  // side stay apart. Control characters equal to a mark in the page's own text become spaces.
  struct Extracted {
    std::string Text;
    std::string Headings;
  };
  Extracted Extract() const;
  // The page text alone, without the marks (VisibleText(Extract().Text)).
  std::string Text() const;

  // The page as HTML ready to insert into a page without further escaping: Markdown converted,
  // relative links rewritten to the site's routes, and the result passed through the
  // user-content sanitiser; HTML pages reduced to their sanitised body; text pages escaped
  // inside <pre>. Errors come from the Markdown converter and the HTML parser and serialiser.
  Result<std::string> HTML() const;
};

// A link or image reference written in a page, as written.
struct WrittenLink {
  std::string Text;  // the link's text, or the image's alternative text (words joined by spaces)
  std::string Ref;   // the destination as written
  bool Image = false;

  bool operator==(const WrittenLink&) const = default;
};

// Builds the Document of a file from its entry and bytes.
Document Parse(Entry entry, std::string_view data);

// A page and its extracted text, as Parse and then Extract give them, with an HTML page parsed
// once for both its title and its text.
struct ParsedPage {
  Document Doc;
  Document::Extracted Text;
  // The page's links and images (Markdown links and images, HTML a[href] and img[src]), in
  // document order; automatic links (which always have a scheme) are left out.
  std::vector<WrittenLink> Links;
};
ParsedPage ParseAndExtract(Entry entry, std::string_view data);

// A page and its HTML, as Parse and then Document::HTML give them, with an HTML page parsed once
// for both its title and its HTML.
struct RenderedPage {
  Document Doc;
  Result<std::string> HTML;
};
RenderedPage ParseAndRender(Entry entry, std::string_view data);

// The marks of block ends in extracted page text (see Document::Extract) live in
// core/text_marks.h, below both this library and the search index that reads them.
using core::kBlockEnd;
using core::kCellEnd;
using core::VisibleText;

}  // namespace tessary::docs
