// Plain text and headings of a page, for the search index.
#include <string>
#include <vector>

#include "core/unicode.h"
#include "docs/document.h"
#include "docs/gumbo_tree.h"
#include "docs/markdown.h"

namespace tessary::docs {
namespace {

bool isBlockTag(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
      return true;
    default:
      return false;
  }
}

bool isHeadingTag(GumboTag t) {
  return t == GUMBO_TAG_H1 || t == GUMBO_TAG_H2 || t == GUMBO_TAG_H3 || t == GUMBO_TAG_H4 ||
         t == GUMBO_TAG_H5 || t == GUMBO_TAG_H6;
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

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

Document::Extracted extractHTML(std::string_view body) {
  GumboTree tree(body);
  if (tree.Document() == nullptr) return {};
  std::string text;
  std::vector<std::string> headings;

  // An explicit stack so that leaving an element can be acted on (and deep markup cannot
  // overflow the call stack).
  struct Frame {
    const GumboNode* node;
    unsigned next;
  };
  std::vector<Frame> stack;
  auto enter = [&](const GumboNode* n) {
    if (IsGumboText(n)) {
      text.append(n->v.text.text);
      return;
    }
    if (IsGumboElement(n)) {
      GumboTag tag = n->v.element.tag;
      if (tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_HEAD) return;
      if (isHeadingTag(tag)) {
        std::string h;
        AppendGumboText(n, h);
        std::string words = joinWords(h);
        if (!words.empty()) headings.push_back(std::move(words));
      }
      stack.push_back({n, 0});
      return;
    }
    if (n->type == GUMBO_NODE_DOCUMENT) stack.push_back({n, 0});
  };
  enter(tree.Document());
  while (!stack.empty()) {
    Frame& f = stack.back();
    const GumboVector* children = GumboChildren(f.node);
    if (f.next < children->length) {
      enter(static_cast<const GumboNode*>(children->data[f.next++]));
      continue;
    }
    const GumboNode* done = f.node;
    stack.pop_back();
    if (IsGumboElement(done) && isBlockTag(done->v.element.tag)) text.push_back('\n');
  }
  return {std::string(core::TrimSpace(text)), joinLines(headings)};
}

bool isTableCell(cmark_node* n) { return MarkdownExtensionType(n) == "table_cell"; }

// The text of a Markdown heading: its text and code, line breaks as spaces, images left out.
std::string markdownHeadingText(const MarkdownTree& tree, cmark_node* heading) {
  std::string out;
  cmark_iter* it = cmark_iter_new(heading);
  cmark_event_type ev;
  while ((ev = cmark_iter_next(it)) != CMARK_EVENT_DONE) {
    if (ev != CMARK_EVENT_ENTER) continue;
    cmark_node* n = cmark_iter_get_node(it);
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_IMAGE:
        cmark_iter_reset(it, n, CMARK_EVENT_EXIT);
        break;
      case CMARK_NODE_LINK:
        if (tree.IsAutolink(n)) cmark_iter_reset(it, n, CMARK_EVENT_EXIT);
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
  cmark_iter_free(it);
  return out;
}

Document::Extracted extractMarkdown(std::string_view body) {
  MarkdownTree tree(body);
  if (tree.Root() == nullptr) return {};
  std::string text;
  std::vector<std::string> headings;
  cmark_iter* it = cmark_iter_new(tree.Root());
  cmark_event_type ev;
  while ((ev = cmark_iter_next(it)) != CMARK_EVENT_DONE) {
    cmark_node* n = cmark_iter_get_node(it);
    cmark_node_type type = cmark_node_get_type(n);
    if (ev == CMARK_EVENT_EXIT) {
      if (type == CMARK_NODE_DOCUMENT) continue;
      if (isTableCell(n)) {
        text.push_back(' ');
      } else if ((type & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_BLOCK) {
        text.push_back('\n');
      }
      continue;
    }
    switch (type) {
      case CMARK_NODE_HEADING: {
        std::string h(core::TrimSpace(markdownHeadingText(tree, n)));
        if (!h.empty()) headings.push_back(std::move(h));
        break;
      }
      case CMARK_NODE_IMAGE:
        cmark_iter_reset(it, n, CMARK_EVENT_EXIT);
        break;
      case CMARK_NODE_LINK:
        if (tree.IsAutolink(n)) cmark_iter_reset(it, n, CMARK_EVENT_EXIT);
        break;
      // Leaves: they have no exit event, so their line end is written here.
      case CMARK_NODE_HTML_BLOCK:
      case CMARK_NODE_THEMATIC_BREAK:
        text.push_back('\n');
        break;
      case CMARK_NODE_CODE_BLOCK:
        if (const char* lit = cmark_node_get_literal(n)) text += lit;
        text.push_back('\n');
        break;
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
        if (const char* lit = cmark_node_get_literal(n)) text += lit;
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        text.push_back('\n');
        break;
      default:
        break;
    }
  }
  cmark_iter_free(it);
  return {std::string(core::TrimSpace(text)), joinLines(headings)};
}

// Drops the headings equal to the title (trimmed, under Unicode case folding).
std::string dropTitleHeadings(const std::string& headings, std::string_view title) {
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

}  // namespace

Document::Extracted Document::Extract() const {
  Extracted out;
  if (Format == "html") {
    out = extractHTML(Body);
  } else if (Format == "markdown") {
    out = extractMarkdown(Body);
  } else {
    return {Body, {}};
  }
  out.Headings = dropTitleHeadings(out.Headings, Title);
  return out;
}

std::string Document::Text() const { return Extract().Text; }

}  // namespace tessary::docs
