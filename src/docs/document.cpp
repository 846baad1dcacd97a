/*
 * Builds a Document from a page's raw bytes in three ways: parse only, parse and render, or parse
 * and extract text and links. All three begin with startDocument and settle the title in one
 * order. Front matter comes first, then a title found in the body for the format, then the last
 * slug segment, with Untitled set. ParseAndExtract parses HTML once and uses that tree for both
 * the title and the text.
 */
#include "docs/document.h"

#include <string>
#include <utility>

#include "core/unicode.h"
#include "docs/frontmatter.h"
#include "docs/html_text.h"
#include "html/parse.h"

namespace tessary::docs {
namespace {

// The trimmed text of the first element named `tag` (document order) that has any.
std::string firstElementText(html::TreeNode root, std::string_view tag) {
  // Once text is found, the callback returns false for every later node. An element whose trimmed
  // text is empty leaves found empty, so the search goes on.
  std::string found;
  root.Visit([&](html::TreeNode n) {
    if (!found.empty()) return false;
    if (n.IsElement() && n.Tag() == tag) {
      std::string text;
      n.AppendText(text);
      found = std::string(core::TrimSpace(text));
    }
    return true;
  });
  return found;
}

std::string markdownTitle(std::string_view body) {
  bool inFence = false;
  size_t pos = 0;
  // Lines are trimmed before testing, so indented fences and headings count, and a fence of either
  // kind toggles the state. Only level-one headings match, since "## x" does not start with "# ";
  // "# Title" gives "Title".
  while (pos <= body.size()) {
    size_t nl = body.find('\n', pos);
    std::string_view line = core::TrimSpace(
        body.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    if (line.starts_with("```") || line.starts_with("~~~")) {
      inFence = !inFence;
    } else if (!inFence && line.starts_with("# ")) {
      size_t i = line.find_first_not_of("# ");
      return std::string(
          core::TrimSpace(i == std::string_view::npos ? std::string_view{} : line.substr(i)));
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return {};
}

// The document without its title from the page itself: BOM and front matter taken off.
Document startDocument(Entry entry, std::string_view data) {
  if (data.starts_with("\xEF\xBB\xBF")) data.remove_prefix(3);
  FrontMatter fm = SplitFrontMatter(data);

  Document doc;
  // The Entry part of the Document is assigned in one step; the front-matter fields are moved in
  // after it.
  static_cast<Entry&>(doc) = std::move(entry);
  doc.Title = std::move(fm.Title);
  doc.Source = std::move(fm.Source);
  doc.Fetched = std::move(fm.Fetched);
  doc.Body = std::string(fm.Body);
  return doc;
}

// The last segment of the slug when the page gave no title.
void defaultTitle(Document& doc) {
  if (doc.Title.empty()) {
    doc.Untitled = true;
    // Slug "guide/install" gives "install"; a slug without '/' is used whole.
    size_t slash = doc.Slug.rfind('/');
    doc.Title = slash == std::string::npos ? doc.Slug : doc.Slug.substr(slash + 1);
  }
}

}  // namespace

namespace internal {

std::string HTMLTitle(const html::ParseTree& tree) {
  // A tree that failed to parse gives an empty title, leaving the slug fallback to the caller.
  if (!tree.Ok()) return {};
  std::string title = firstElementText(tree.Document(), "title");
  if (title.empty()) title = firstElementText(tree.Document(), "h1");
  return title;
}

}  // namespace internal

Document Parse(Entry entry, std::string_view data) {
  Document doc = startDocument(std::move(entry), data);
  if (doc.Title.empty()) {
    if (doc.Format == "html") {
      doc.Title = internal::HTMLTitle(html::ParseTree(doc.Body));
    } else if (doc.Format == "markdown") {
      doc.Title = markdownTitle(doc.Body);
    }
  }
  defaultTitle(doc);
  return doc;
}

RenderedPage ParseAndRender(Entry entry, std::string_view data) {
  Document doc = startDocument(std::move(entry), data);
  if (doc.Format != "html") {
    if (doc.Title.empty() && doc.Format == "markdown") doc.Title = markdownTitle(doc.Body);
    defaultTitle(doc);
    auto html = doc.HTML();
    return {std::move(doc), std::move(html)};
  }
  std::string title;
  // The renderer is handed a place for a title only when front matter gave none; if that stays
  // empty, the slug fallback applies.
  auto html = internal::RenderHTML(doc, doc.Title.empty() ? &title : nullptr);
  if (doc.Title.empty()) doc.Title = std::move(title);
  defaultTitle(doc);
  return {std::move(doc), std::move(html)};
}

ParsedPage ParseAndExtract(Entry entry, std::string_view data) {
  ParsedPage page{startDocument(std::move(entry), data), {}};
  Document& doc = page.Doc;
  if (doc.Format != "html") {
    if (doc.Title.empty() && doc.Format == "markdown") doc.Title = markdownTitle(doc.Body);
    defaultTitle(doc);
    if (doc.Format == "markdown") {
      page.Text = internal::ExtractMarkdown(doc.Body, &page.Links);
      // Headings are filtered against the final title, so defaultTitle must run first.
      page.Text.Headings = internal::DropTitleHeadings(page.Text.Headings, doc.Title);
    } else {
      page.Text = doc.Extract();
    }
    return page;
  }
  html::ParseTree tree(doc.Body);
  if (doc.Title.empty()) doc.Title = internal::HTMLTitle(tree);
  defaultTitle(doc);
  page.Text = internal::ExtractHTML(tree, &page.Links);
  page.Text.Headings = internal::DropTitleHeadings(page.Text.Headings, doc.Title);
  return page;
}

}  // namespace tessary::docs
