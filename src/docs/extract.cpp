// Plain text and headings of a page, for the search index.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/unicode.h"
#include "docs/document.h"
#include "docs/html_text.h"
#include "docs/markdown.h"
#include "html/parse.h"

namespace tessary::docs {
namespace {

bool isBlockTag(std::string_view tag) {
  static const std::unordered_set<std::string_view> kBlocks = {
      "p",  "div", "br",    "li", "tr", "h1",      "h2",      "h3", "h4", "h5",
      "h6", "pre", "table", "ul", "ol", "section", "article", "td", "th", "dt"};
  return kBlocks.contains(tag);
}

// The headings of a page: h1 to h6, and the terms of definition lists, where reference pages
// name what they define (a function's signature, a setting, a parameter).
bool isHeadingTag(std::string_view tag) {
  return (tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6') || tag == "dt";
}

// The words of `s` (split at Unicode white space) joined by single spaces.
std::string joinWords(std::string_view s) {
  std::string out;
  size_t i = 0;
  bool pendingSpace = false;
  while (i < s.size()) {
    auto [cp, n] = core::DecodeUTF8(s.substr(i));
    if (cp != core::kInvalidCodePoint && core::IsSpace(cp)) {
      pendingSpace = !out.empty();
    } else {
      if (pendingSpace) out.push_back(' ');
      pendingSpace = false;
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

// Appends page text; control characters equal to a block-end mark become spaces.
void appendText(std::string& out, std::string_view s) {
  size_t from = out.size();
  out.append(s);
  for (size_t i = from; i < out.size(); ++i) {
    if (out[i] == kBlockEnd || out[i] == kCellEnd) out[i] = ' ';
  }
}

// The page text without surrounding white space and marks.
std::string trimText(std::string_view s) {
  auto mark = [](char c) { return c == kBlockEnd || c == kCellEnd; };
  for (;;) {
    size_t n = s.size();
    s = core::TrimSpace(s);
    while (!s.empty() && mark(s.front())) s.remove_prefix(1);
    while (!s.empty() && mark(s.back())) s.remove_suffix(1);
    if (s.size() == n) return std::string(s);
  }
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

// Marks the start of a block when the text before it does not end one: the white space before
// the block becomes a mark shown the same way (a line end or a space), and words right before
// it get a block end, so that they are not glued to the block's first word.
void markBlockStart(std::string& text) {
  size_t i = text.size();
  while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\n' || text[i - 1] == '\t' ||
                   text[i - 1] == '\r' || text[i - 1] == '\f')) {
    --i;
  }
  if (i == 0 || text[i - 1] == kBlockEnd || text[i - 1] == kCellEnd) return;
  if (i == text.size()) {
    text.push_back(kBlockEnd);
  } else {
    char& c = text.back();
    c = c == '\n' ? kBlockEnd : kCellEnd;
  }
}

// Notes an a[href] or img[src] element as a link of the page.
void noteHTMLLink(html::TreeNode n, std::string_view tag, std::vector<WrittenLink>& links) {
  if (tag == "a") {
    if (auto href = n.Attr("href")) {
      std::string text;
      n.AppendText(text);
      links.push_back({joinWords(text), std::string(*href), false});
    }
  } else if (tag == "img") {
    if (auto src = n.Attr("src")) {
      links.push_back({joinWords(n.Attr("alt").value_or("")), std::string(*src), true});
    }
  }
}

}  // namespace

Document::Extracted internal::ExtractHTML(const html::ParseTree& tree,
                                          std::vector<WrittenLink>* links) {
  if (!tree.Ok()) return {};
  std::string text;
  std::vector<std::string> headings;
  // The text of the open heading, script and style included. A heading inside a heading adds
  // nothing of its own (its words are in the outer one), so the headings stay as long as the
  // page.
  std::string headingText;

  // An explicit stack so that leaving an element can be acted on (and deep markup cannot
  // overflow the call stack).
  struct Frame {
    html::TreeNode node;
    size_t next;
    size_t count;
    bool skipped;  // inside script, style or head: text goes to the heading only
    bool heading;  // an outermost heading
  };
  std::vector<Frame> stack;
  size_t openHeadings = 0;
  auto enter = [&](html::TreeNode n, bool skipped) {
    if (n.IsText()) {
      if (openHeadings > 0) headingText.append(n.Text());
      if (!skipped) appendText(text, n.Text());
      return;
    }
    if (n.IsElement()) {
      std::string_view tag = n.Tag();
      if (tag == "script" || tag == "style" || tag == "head") {
        // Only a heading around it needs its text.
        if (openHeadings > 0) stack.push_back({n, 0, n.ChildCount(), true, false});
        return;
      }
      if (!skipped && tag != "br" && isBlockTag(tag)) markBlockStart(text);
      if (links != nullptr && !skipped) noteHTMLLink(n, tag, *links);
      bool heading = !skipped && openHeadings == 0 && isHeadingTag(tag);
      if (heading) ++openHeadings;
      stack.push_back({n, 0, n.ChildCount(), skipped, heading});
      return;
    }
    if (n.Type() == html::NodeType::kDocument) {
      stack.push_back({n, 0, n.ChildCount(), false, false});
    }
  };
  enter(tree.Document(), false);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < f.count) {
      enter(f.node.Child(f.next++), f.skipped);
      continue;
    }
    const Frame done = f;
    stack.pop_back();
    if (done.heading) {
      --openHeadings;
      std::string words = joinWords(headingText);
      headingText.clear();
      if (!words.empty()) headings.push_back(std::move(words));
    }
    if (!done.skipped && done.node.IsElement() && isBlockTag(done.node.Tag())) {
      // A line break ends a line, not a block.
      text.push_back(done.node.Tag() == "br" ? '\n' : kBlockEnd);
    }
  }
  return {trimText(text), joinLines(headings)};
}

namespace {

bool isTableCell(cmark_node* n) { return MarkdownExtensionType(n) == "table_cell"; }

// The text of a Markdown heading, link or image: its text and code, line breaks as spaces, images
// and automatic links inside it left out.
std::string markdownInlineText(const MarkdownTree& tree, cmark_node* node) {
  std::string out;
  MarkdownIter it(node);
  cmark_event_type ev;
  while ((ev = it.Next()) != CMARK_EVENT_DONE) {
    if (ev != CMARK_EVENT_ENTER) continue;
    cmark_node* n = it.Node();
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_IMAGE:
        if (n != node) it.SkipChildren(n);
        break;
      case CMARK_NODE_LINK:
        if (n != node && tree.IsAutolink(n)) it.SkipChildren(n);
        break;
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
        if (const char* lit = cmark_node_get_literal(n)) out += lit;
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        out.push_back(' ');
        break;
      default:
        break;
    }
  }
  return out;
}

void noteMarkdownLink(const MarkdownTree& tree, cmark_node* n, bool image,
                      std::vector<WrittenLink>& links) {
  const char* url = cmark_node_get_url(n);
  links.push_back({joinWords(markdownInlineText(tree, n)), url != nullptr ? url : "", image});
}

}  // namespace

Document::Extracted internal::ExtractMarkdown(std::string_view body,
                                              std::vector<WrittenLink>* links) {
  MarkdownTree tree(body);
  if (tree.Root() == nullptr) return {};
  std::string text;
  std::vector<std::string> headings;
  MarkdownIter it(tree.Root());
  cmark_event_type ev;
  while ((ev = it.Next()) != CMARK_EVENT_DONE) {
    cmark_node* n = it.Node();
    cmark_node_type type = cmark_node_get_type(n);
    if (ev == CMARK_EVENT_EXIT) {
      if (type == CMARK_NODE_DOCUMENT) continue;
      if (isTableCell(n)) {
        text.push_back(kCellEnd);
      } else if ((type & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_BLOCK) {
        text.push_back(kBlockEnd);
      }
      continue;
    }
    switch (type) {
      case CMARK_NODE_HEADING: {
        std::string h(core::TrimSpace(markdownInlineText(tree, n)));
        if (!h.empty()) headings.push_back(std::move(h));
        break;
      }
      case CMARK_NODE_IMAGE:
        if (links != nullptr) noteMarkdownLink(tree, n, true, *links);
        it.SkipChildren(n);
        break;
      case CMARK_NODE_LINK:
        if (tree.IsAutolink(n)) {
          it.SkipChildren(n);
        } else if (links != nullptr) {
          noteMarkdownLink(tree, n, false, *links);
        }
        break;
      // Leaves: they have no exit event, so their line end is written here.
      case CMARK_NODE_HTML_BLOCK:
      case CMARK_NODE_THEMATIC_BREAK:
        text.push_back(kBlockEnd);
        break;
      case CMARK_NODE_CODE_BLOCK:
        if (const char* lit = cmark_node_get_literal(n)) appendText(text, lit);
        text.push_back(kBlockEnd);
        break;
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
        if (const char* lit = cmark_node_get_literal(n)) appendText(text, lit);
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        text.push_back('\n');
        break;
      default:
        break;
    }
  }
  return {trimText(text), joinLines(headings)};
}

std::string internal::DropTitleHeadings(const std::string& headings, std::string_view title) {
  if (headings.empty()) return {};
  std::string want = core::FoldCase(core::TrimSpace(title));
  std::vector<std::string> kept;
  size_t pos = 0;
  for (;;) {
    size_t nl = headings.find('\n', pos);
    std::string_view line = std::string_view(headings).substr(
        pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (core::FoldCase(core::TrimSpace(line)) != want) kept.emplace_back(line);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return joinLines(kept);
}

Document::Extracted Document::Extract() const {
  Extracted out;
  if (Format == "html") {
    out = internal::ExtractHTML(html::ParseTree(Body));
  } else if (Format == "markdown") {
    out = internal::ExtractMarkdown(Body);
  } else {
    return {Body, {}};
  }
  out.Headings = internal::DropTitleHeadings(out.Headings, Title);
  return out;
}

std::string Document::Text() const { return VisibleText(Extract().Text); }

}  // namespace tessary::docs
