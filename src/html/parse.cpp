#include "html/parse.h"

#include "core/strings.h"

#include <gumbo.h>

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tessary::html {
namespace {

bool isHTMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// ---- The nesting bound --------------------------------------------------------------------------

// What the tree builder does with a tag, as far as nesting goes.
enum TagFlag : unsigned {
  kVoid = 1u << 0,
  // Closed by the tree builder when a sibling starts, or never nested directly: counting them
  // as closed at once keeps the estimate from above.
  kImpliedEnd = 1u << 1,
  kFormatting = 1u << 2,
  kMarker = 1u << 3,    // delimits the reopening of formatting elements
  kBreakout = 1u << 4,  // a start tag that leaves foreign (SVG, MathML) content
  kRawText = 1u << 5,   // content is text up to the end tag (in HTML content)
  kPlainText = 1u << 6,
  kHeading = 1u << 7,
  kTable = 1u << 8,
  kRow = 1u << 9,
  kCell = 1u << 10,
  kForeignRoot = 1u << 11,  // svg, math
  kIntegration = 1u << 12,  // HTML content inside foreign content
  kListItem = 1u << 13,     // li
  kList = 1u << 14,         // ul, ol, menu
  kDefinition = 1u << 15,   // dd, dt
  kDefinitionList = 1u << 16,
  kParagraph = 1u << 17,
  kClosesParagraph = 1u << 18,  // closes an open p (in button scope)
  kScope = 1u << 19,            // bounds the button scope
  kTableSection = 1u << 20,     // tbody, thead, tfoot (written or implied)
};

unsigned tagFlags(std::string_view name) {
  static const std::unordered_map<std::string_view, unsigned> kFlags = [] {
    std::unordered_map<std::string_view, unsigned> m;
    auto add = [&](std::initializer_list<std::string_view> names, unsigned flag) {
      for (auto n : names) m[n] |= flag;
    };
    add({"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image", "img",
         "input", "keygen", "link", "meta", "param", "source", "track", "wbr"},
        kVoid);
    add({"option", "optgroup", "rb", "rp", "rt", "rtc", "colgroup", "html", "head", "body"},
        kImpliedEnd);
    add({"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt",
         "u"},
        kFormatting);
    add({"td", "th", "caption", "applet", "object", "marquee", "template"}, kMarker);
    add({"b",      "big",  "blockquote", "body",  "br",   "center", "code",    "dd",   "div",
         "dl",     "dt",   "em",         "embed", "h1",   "h2",     "h3",      "h4",   "h5",
         "h6",     "head", "hr",         "i",     "img",  "li",     "listing", "menu", "meta",
         "nobr",   "ol",   "p",          "pre",   "ruby", "s",      "small",   "span", "strong",
         "strike", "sub",  "sup",        "table", "tt",   "u",      "ul",      "var"},
        kBreakout);
    add({"script", "style", "xmp", "iframe", "noembed", "noframes", "textarea", "title"}, kRawText);
    add({"plaintext"}, kPlainText);
    add({"h1", "h2", "h3", "h4", "h5", "h6"}, kHeading);
    add({"table"}, kTable);
    add({"tr"}, kRow);
    add({"li"}, kListItem);
    add({"ul", "ol", "menu"}, kList);
    add({"dd", "dt"}, kDefinition);
    add({"dl"}, kDefinitionList);
    add({"p"}, kParagraph);
    add({"address", "article", "aside",    "blockquote", "center", "details", "dialog",  "dir",
         "div",     "dl",      "fieldset", "figcaption", "figure", "footer",  "header",  "hgroup",
         "main",    "menu",    "nav",      "ol",         "p",      "section", "summary", "ul",
         "h1",      "h2",      "h3",       "h4",         "h5",     "h6",      "pre",     "listing",
         "form",    "hr",      "xmp",      "li",         "dd",     "dt"},
        kClosesParagraph);
    add({"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template",
         "button"},
        kScope);
    add({"tbody", "thead", "tfoot"}, kTableSection);
    add({"td", "th"}, kCell);
    add({"svg", "math"}, kForeignRoot);
    add({"foreignobject", "desc", "title", "mi", "mo", "mn", "ms", "mtext", "annotation-xml"},
        kIntegration);
    return m;
  }();
  auto it = kFlags.find(name);
  return it == kFlags.end() ? 0 : it->second;
}

// One tag as the tokenizer reads it.
struct Tag {
  bool end = false;
  bool self_closing = false;
  std::string name;        // lower case
  std::string_view attrs;  // the text between the name and the closing ">"
  size_t begin = 0;        // offset of "<"
  size_t finish = 0;       // offset after ">"
};

// Reads the tag whose name starts at `pos` (after "<" or "</"); false when the input ends inside
// it (the tokenizer then drops it).
bool readTag(std::string_view s, size_t pos, Tag& tag) {
  size_t i = pos;
  while (i < s.size() && !isHTMLSpace(s[i]) && s[i] != '/' && s[i] != '>') ++i;
  tag.name = core::ASCIILower(s.substr(pos, i - pos));
  size_t attrs_begin = i;
  while (i < s.size()) {
    char c = s[i];
    if (isHTMLSpace(c)) {
      ++i;
    } else if (c == '/') {
      ++i;
      if (i < s.size() && s[i] == '>') {
        tag.self_closing = true;
        tag.attrs = s.substr(attrs_begin, i - 1 - attrs_begin);
        tag.finish = i + 1;
        return true;
      }
    } else if (c == '>') {
      tag.attrs = s.substr(attrs_begin, i - attrs_begin);
      tag.finish = i + 1;
      return true;
    } else {
      // An attribute name (its first character may be "="), then an optional value.
      ++i;
      while (i < s.size() && !isHTMLSpace(s[i]) && s[i] != '/' && s[i] != '>' && s[i] != '=') ++i;
      size_t j = i;
      while (j < s.size() && isHTMLSpace(s[j])) ++j;
      if (j < s.size() && s[j] == '=') {
        i = j + 1;
        while (i < s.size() && isHTMLSpace(s[i])) ++i;
        if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
          size_t close = s.find(s[i], i + 1);
          if (close == std::string_view::npos) return false;
          i = close + 1;
        } else {
          while (i < s.size() && !isHTMLSpace(s[i]) && s[i] != '>') ++i;
        }
      }
    }
  }
  return false;
}

// Offset after the end tag "</name" (followed by space, "/" or ">") at or after `from`, or npos.
size_t findEndTag(std::string_view s, size_t from, std::string_view name, Tag* found) {
  for (size_t i = s.find("</", from); i != std::string_view::npos; i = s.find("</", i + 2)) {
    size_t n = i + 2;
    if (s.size() - n < name.size()) return std::string_view::npos;
    if (!core::EqualFoldASCII(s.substr(n, name.size()), name)) continue;
    size_t after = n + name.size();
    if (after < s.size() && !isHTMLSpace(s[after]) && s[after] != '/' && s[after] != '>') continue;
    Tag tag;
    tag.end = true;
    tag.begin = i;
    if (!readTag(s, n, tag)) return std::string_view::npos;
    if (found != nullptr) *found = std::move(tag);
    return tag.finish;
  }
  return std::string_view::npos;
}

// The open elements and active formatting elements the tree builder would hold, estimated from
// below, and the tags dropped to stay within the bounds.
class NestingBound {
 public:
  explicit NestingBound(std::string_view html) : html_(html) {}

  std::optional<std::string> Run() {
    const std::string_view s = html_;
    size_t i = 0;
    while (i < s.size()) {
      size_t lt = s.find('<', i);
      if (lt == std::string_view::npos || lt + 1 >= s.size()) break;
      i = lt;
      char c = s[i + 1];
      if (c == '!') {
        i = skipMarkupDeclaration(i);
      } else if (c == '?') {
        i = skipTo(s, i + 2, ">");
      } else if (c == '/') {
        if (i + 2 < s.size() && core::IsASCIIAlpha(s[i + 2])) {
          Tag tag;
          tag.end = true;
          tag.begin = i;
          if (!readTag(s, i + 2, tag)) break;
          i = tag.finish;
          endTag(tag);
        } else {
          i = skipTo(s, i + 2, ">");
        }
      } else if (core::IsASCIIAlpha(c)) {
        Tag tag;
        tag.begin = i;
        if (!readTag(s, i + 1, tag)) break;
        i = startTag(tag);
      } else {
        ++i;
      }
    }
    if (!changed_) return std::nullopt;
    out_.append(s.substr(copied_));
    return std::move(out_);
  }

 private:
  static constexpr size_t npos = std::string::npos;

  struct Open {
    std::string name;
    unsigned flags;  // its TagFlags in the content it was opened in
  };
  struct Formatting {
    std::string key;  // name and attributes; "" for a marker
    std::string name;
  };

  static size_t skipTo(std::string_view s, size_t from, std::string_view end) {
    size_t at = s.find(end, from);
    return at == std::string_view::npos ? s.size() : at + end.size();
  }

  size_t skipMarkupDeclaration(size_t i) {
    std::string_view rest = html_.substr(i);
    if (rest.starts_with("<!--")) {
      if (rest.starts_with("<!-->")) return i + 5;
      if (rest.starts_with("<!--->")) return i + 6;
      size_t a = html_.find("-->", i + 4);
      size_t b = html_.find("--!>", i + 4);
      if (a == npos && b == npos) return html_.size();
      return a <= b ? a + 3 : b + 4;
    }
    if (inForeign() && rest.starts_with("<![CDATA[")) return skipTo(html_, i + 9, "]]>");
    return skipTo(html_, i + 2, ">");
  }

  // Leaves html_[from, to) out of the output.
  void drop(size_t from, size_t to) {
    out_.append(html_.substr(copied_, from - copied_));
    copied_ = to;
    changed_ = true;
  }

  bool inForeign() const {
    if (foreign_roots_ == 0) return false;
    for (size_t k = open_.size(); k-- > 0;) {
      if (open_[k].flags & kForeignRoot) return true;
      if (open_[k].flags & kIntegration) return false;
    }
    return false;
  }

  void clearFormattingToMarker() {
    while (!formatting_.empty()) {
      bool marker = formatting_.back().key.empty();
      formatting_.pop_back();
      if (marker) return;
    }
  }

  // Pops the open elements from index `k` up.
  void popFrom(size_t k) {
    while (open_.size() > k) {
      unsigned flags = open_.back().flags;
      if (flags & kForeignRoot) --foreign_roots_;
      if (flags & kParagraph) --paragraphs_;
      if (flags & kMarker) clearFormattingToMarker();
      open_.pop_back();
    }
  }

  // The index of the last open element for which `pred` holds, or npos.
  template <class Pred>
  size_t findOpen(Pred pred) const {
    for (size_t k = open_.size(); k-- > 0;) {
      if (pred(open_[k])) return k;
    }
    return npos;
  }

  size_t findOpenNamed(std::string_view name) const {
    return findOpen([&](const Open& o) { return o.name == name; });
  }

  // The index in formatting_ of the last entry named `name` after the last marker, or npos.
  size_t findFormatting(std::string_view name) const {
    for (size_t k = formatting_.size(); k-- > 0;) {
      if (formatting_[k].key.empty()) break;
      if (formatting_[k].name == name) return k;
    }
    return npos;
  }

  // Handles a start tag; returns the offset to go on from.
  size_t startTag(const Tag& tag) {
    const std::string& name = tag.name;
    unsigned flags = tagFlags(name);
    bool foreign = inForeign();
    if (foreign && ((flags & kBreakout) ||
                    (name == "font" && tag.attrs.find('=') != std::string_view::npos))) {
      // Back to HTML content: the foreign elements close.
      popFrom(findOpen([](const Open& o) { return (o.flags & kForeignRoot) != 0; }));
      foreign = inForeign();
    }
    if (foreign) {
      if (tag.self_closing) return tag.finish;
      flags &= kForeignRoot | kIntegration;
    } else {
      if (flags & (kVoid | kImpliedEnd)) return tag.finish;
      if (flags & kPlainText) return html_.size();  // the rest is text
      flags &= ~unsigned{kIntegration};
      if (!closeSiblings(tag, flags)) return tag.finish;
    }

    size_t active = 0;
    if (flags & kFormatting) {
      for (const auto& f : formatting_) active += f.key.empty() ? 0 : 1;
    }
    if (open_.size() >= kMaxNesting || ((flags & kFormatting) && active >= kMaxOpenFormatting)) {
      return dropElement(tag, flags);
    }
    if (flags & kForeignRoot) ++foreign_roots_;
    if (flags & kParagraph) ++paragraphs_;
    open_.push_back({name, flags});
    if (flags & kFormatting) addFormatting(tag);
    if (flags & kMarker) formatting_.push_back({"", ""});
    if (flags & kRawText) {
      // Its content is text: go on after its end tag.
      Tag end;
      size_t after = findEndTag(html_, tag.finish, name, &end);
      if (after == npos) return html_.size();
      endTag(end);
      return after;
    }
    return tag.finish;
  }

  // The tree builder's rules that close an open element when a start tag of its kind comes, so
  // that siblings written without end tags are not counted as nested. False when the tag opens
  // nothing.
  bool closeSiblings(const Tag& tag, unsigned flags) {
    const std::string& name = tag.name;
    if ((flags & kClosesParagraph) && paragraphs_ > 0) {
      size_t k = findOpen([](const Open& o) {
        return (o.flags & (kParagraph | kScope | kForeignRoot | kIntegration)) != 0;
      });
      if (k != npos && (open_[k].flags & kParagraph)) popFrom(k);
    }
    if (flags & kHeading) {
      if (!open_.empty() && (open_.back().flags & kHeading)) popFrom(open_.size() - 1);
    } else if (flags & kTable) {
      // A table directly in a table (not in a cell) closes it.
      size_t k = findOpen([](const Open& o) { return (o.flags & (kTable | kCell)) != 0; });
      if (k != npos && (open_[k].flags & kTable)) popFrom(k);
    } else if (flags & (kTableSection | kRow | kCell)) {
      // A new cell closes the open cell of its table; a new row the open row too, a new section
      // the open section. A row directly in a table opens a section.
      unsigned closes = (flags & kTableSection) ? (kTableSection | kRow | kCell)
                        : (flags & kRow)        ? (kRow | kCell)
                                                : kCell;
      unsigned levels = kTable | kTableSection | kRow | kCell;
      size_t k = findOpen([&](const Open& o) { return (o.flags & levels) != 0; });
      while (k != npos && (open_[k].flags & closes)) {
        popFrom(k);
        k = findOpen([&](const Open& o) { return (o.flags & levels) != 0; });
      }
      if ((flags & kRow) && k != npos && (open_[k].flags & kTable) && open_.size() < kMaxNesting) {
        open_.push_back({"tbody", kTableSection});
      }
    } else if (flags & (kListItem | kDefinition)) {
      // A new item closes the open item of its list.
      unsigned item = (flags & kListItem) ? kListItem : kDefinition;
      unsigned list = (flags & kListItem) ? kList : kDefinitionList;
      size_t k = findOpen([&](const Open& o) { return (o.flags & (item | list)) != 0; });
      if (k != npos && (open_[k].flags & item)) popFrom(k);
    } else if (name == "a" || name == "nobr") {
      // A second one closes the first.
      if (size_t f = findFormatting(name); f != npos) {
        formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(f));
        if (size_t k = findOpenNamed(name); k != npos) {
          open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(k));
        }
      }
    } else if (name == "button" || name == "select") {
      if (size_t k = findOpenNamed(name); k != npos) popFrom(k);
    } else if (name == "form") {
      // A form inside a form is ignored.
      if (findOpenNamed(name) != npos) return false;
    }
    return true;
  }

  void addFormatting(const Tag& tag) {
    // Attributes with their spacing collapsed: equal keys mean equal elements.
    std::string key = tag.name;
    bool space = true;
    for (char c : tag.attrs) {
      if (isHTMLSpace(c)) {
        space = true;
        continue;
      }
      if (space) key.push_back(' ');
      space = false;
      key.push_back(c);
    }
    // At most three equal entries after the last marker: the oldest goes.
    size_t equal = 0, oldest = npos;
    for (size_t k = formatting_.size(); k-- > 0;) {
      if (formatting_[k].key.empty()) break;
      if (formatting_[k].key == key) {
        ++equal;
        oldest = k;
      }
    }
    if (equal >= 3) formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(oldest));
    formatting_.push_back({std::move(key), tag.name});
  }

  // Drops a start tag beyond the bounds (a raw text element with its content); its end tag
  // goes too.
  size_t dropElement(const Tag& tag, unsigned flags) {
    if (flags & kRawText) {
      size_t after = findEndTag(html_, tag.finish, tag.name, nullptr);
      if (after == npos) after = html_.size();
      drop(tag.begin, after);
      return after;
    }
    drop(tag.begin, tag.finish);
    ++dropped_[tag.name];
    return tag.finish;
  }

  void endTag(const Tag& tag) {
    const std::string& name = tag.name;
    if (auto d = dropped_.find(name); d != dropped_.end() && d->second > 0) {
      --d->second;
      drop(tag.begin, tag.finish);
      return;
    }
    unsigned flags = tagFlags(name);
    if (flags & kFormatting) {
      if (size_t f = findFormatting(name); f != npos) {
        formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(f));
      }
    }
    size_t k = (flags & kHeading)
                   ? findOpen([](const Open& o) { return (o.flags & kHeading) != 0; })
                   : findOpenNamed(name);
    if (k != npos) popFrom(k);
  }

  std::string_view html_;
  std::vector<Open> open_;
  std::vector<Formatting> formatting_;
  std::map<std::string, size_t, std::less<>> dropped_;
  size_t foreign_roots_ = 0;
  size_t paragraphs_ = 0;
  std::string out_;
  size_t copied_ = 0;
  bool changed_ = false;
};

// ---- Converting gumbo's tree --------------------------------------------------------------------

Namespace convertNamespace(GumboNamespaceEnum ns) {
  switch (ns) {
    case GUMBO_NAMESPACE_SVG:
      return Namespace::kSVG;
    case GUMBO_NAMESPACE_MATHML:
      return Namespace::kMathML;
    case GUMBO_NAMESPACE_HTML:
      break;
  }
  return Namespace::kHTML;
}

std::string tagName(const GumboElement& el) {
  if (el.tag != GUMBO_TAG_UNKNOWN) {
    std::string name = gumbo_normalized_tagname(el.tag);
    if (el.tag_namespace == GUMBO_NAMESPACE_SVG) {
      GumboStringPiece piece{name.data(), name.size()};
      if (const char* fixed = gumbo_normalize_svg_tagname(&piece)) name = fixed;
    }
    if (!name.empty()) return name;
  }
  GumboStringPiece piece = el.original_tag;
  if (piece.data != nullptr && piece.length > 0) {
    gumbo_tag_from_original_text(&piece);
    std::string name = core::ASCIILower(std::string_view(piece.data, piece.length));
    if (el.tag_namespace == GUMBO_NAMESPACE_SVG) {
      GumboStringPiece lower{name.data(), name.size()};
      if (const char* fixed = gumbo_normalize_svg_tagname(&lower)) name = fixed;
    }
    // The tokenizer replaces NUL in names; keep the name printable and non-empty.
    if (!name.empty()) return name;
  }
  return "unknown";
}

std::string attributeName(const GumboAttribute& a) {
  std::string local = a.name ? a.name : "";
  switch (a.attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK:
      return "xlink:" + local;
    case GUMBO_ATTR_NAMESPACE_XML:
      return "xml:" + local;
    case GUMBO_ATTR_NAMESPACE_XMLNS:
      return local == "xmlns" ? local : "xmlns:" + local;
    case GUMBO_ATTR_NAMESPACE_NONE:
      break;
  }
  return local;
}

// A new node for `g`, without its children; nullptr for nodes that have no counterpart.
std::unique_ptr<Node> convertShallow(const GumboNode* g) {
  switch (g->type) {
    case GUMBO_NODE_DOCUMENT:
      return Node::NewDocument();
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: {
      const GumboElement& el = g->v.element;
      std::vector<Attribute> attrs;
      attrs.reserve(el.attributes.length);
      for (unsigned i = 0; i < el.attributes.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(el.attributes.data[i]);
        attrs.push_back({attributeName(*a), a->value ? a->value : ""});
      }
      return Node::NewElement(tagName(el), convertNamespace(el.tag_namespace), std::move(attrs));
    }
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_CDATA:
    case GUMBO_NODE_WHITESPACE:
      return Node::NewText(g->v.text.text ? g->v.text.text : "");
    case GUMBO_NODE_COMMENT:
      return Node::NewComment(g->v.text.text ? g->v.text.text : "");
  }
  return nullptr;
}

const GumboVector* childrenOf(const GumboNode* g) {
  switch (g->type) {
    case GUMBO_NODE_DOCUMENT:
      return &g->v.document.children;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
      return &g->v.element.children;
    default:
      return nullptr;
  }
}

// Converts the children of `from` (recursively, without recursion) and appends them to `to`.
void convertChildren(const GumboNode* from, Node* to) {
  std::vector<std::pair<const GumboNode*, Node*>> stack{{from, to}};
  while (!stack.empty()) {
    auto [g, n] = stack.back();
    stack.pop_back();
    const GumboVector* kids = childrenOf(g);
    if (kids == nullptr) continue;
    for (unsigned i = 0; i < kids->length; ++i) {
      const auto* c = static_cast<const GumboNode*>(kids->data[i]);
      std::unique_ptr<Node> copy = convertShallow(c);
      if (!copy) continue;
      Node* added = n->AppendChild(std::move(copy));
      if (childrenOf(c) != nullptr) stack.emplace_back(c, added);
    }
  }
}

}  // namespace

std::optional<std::string> LimitNesting(std::string_view html) { return NestingBound(html).Run(); }

// ---- ParseTree ----------------------------------------------------------------------------------

// gumbo frees its trees recursively, which overflows the stack on deep trees: its memory comes
// from here instead and goes as a whole.
struct ParseTree::Arena {
  static constexpr size_t kBlockSize = 64 * 1024;
  static constexpr size_t kAlign = alignof(std::max_align_t);

  static void* Allocate(void* self, size_t size) {
    auto* a = static_cast<Arena*>(self);
    size = (std::max<size_t>(size, 1) + kAlign - 1) / kAlign * kAlign;
    if (size > kBlockSize / 4) {
      // Large blocks (growing text buffers and vectors) get their own allocation.
      a->blocks.push_back(std::make_unique_for_overwrite<std::byte[]>(size));
      return a->blocks.back().get();
    }
    if (size > a->left) {
      a->blocks.push_back(std::make_unique_for_overwrite<std::byte[]>(kBlockSize));
      a->next = a->blocks.back().get();
      a->left = kBlockSize;
    }
    void* p = a->next;
    a->next += size;
    a->left -= size;
    return p;
  }
  static void Deallocate(void*, void*) {}

  std::vector<std::unique_ptr<std::byte[]>> blocks;
  std::byte* next = nullptr;
  size_t left = 0;
  std::string bounded;  // the input within the nesting bounds, when it had to change
};

ParseTree::ParseTree(std::string_view html, bool fragment)
    : arena_(std::make_unique<Arena>()), fragment_(fragment) {
  if (html.size() > kMaxParseInput) return;
  if (auto bounded = LimitNesting(html)) {
    arena_->bounded = std::move(*bounded);
    html = arena_->bounded;
  }
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &Arena::Allocate;
  options.deallocator = &Arena::Deallocate;
  options.userdata = arena_.get();
  options.max_errors = 0;  // parse errors are of no use here
  if (fragment) {
    options.fragment_context = GUMBO_TAG_BODY;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  }
  output_ = gumbo_parse_with_options(&options, html.data(), html.size());
  if (output_ != nullptr && (output_->document == nullptr || output_->root == nullptr)) {
    output_ = nullptr;
  }
  // The output is never destroyed through gumbo: its memory goes with the arena.
}

ParseTree::~ParseTree() = default;
ParseTree::ParseTree(ParseTree&&) noexcept = default;
ParseTree& ParseTree::operator=(ParseTree&&) noexcept = default;

TreeNode ParseTree::Document() const { return TreeNode(output_->document); }
TreeNode ParseTree::Root() const { return TreeNode(output_->root); }

std::unique_ptr<Node> ParseTree::ToNode() const {
  if (fragment_) {
    auto frag = Node::NewFragment();
    // In fragment mode the parser's root html element stands for the context: its children are
    // the fragment's nodes.
    convertChildren(output_->root, frag.get());
    return frag;
  }
  auto doc = Node::NewDocument();
  const GumboDocument& gd = output_->document->v.document;
  if (gd.has_doctype) {
    doc->AppendChild(Node::NewDoctype(gd.name ? gd.name : "",
                                      gd.public_identifier ? gd.public_identifier : "",
                                      gd.system_identifier ? gd.system_identifier : ""));
  }
  convertChildren(output_->document, doc.get());
  return doc;
}

// ---- TreeNode -----------------------------------------------------------------------------------

NodeType TreeNode::Type() const {
  switch (node_->type) {
    case GUMBO_NODE_DOCUMENT:
      return NodeType::kDocument;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
      return NodeType::kElement;
    case GUMBO_NODE_COMMENT:
      return NodeType::kComment;
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_CDATA:
    case GUMBO_NODE_WHITESPACE:
      break;
  }
  return NodeType::kText;
}

std::string_view TreeNode::Tag() const {
  if (!IsElement() || node_->v.element.tag == GUMBO_TAG_UNKNOWN) return {};
  const char* name = gumbo_normalized_tagname(node_->v.element.tag);
  return name != nullptr ? std::string_view(name) : std::string_view();
}

Namespace TreeNode::NS() const {
  return IsElement() ? convertNamespace(node_->v.element.tag_namespace) : Namespace::kHTML;
}

std::string_view TreeNode::Text() const {
  NodeType t = Type();
  if ((t != NodeType::kText && t != NodeType::kComment) || node_->v.text.text == nullptr) return {};
  return node_->v.text.text;
}

std::optional<std::string_view> TreeNode::Attr(std::string_view name) const {
  if (!IsElement()) return std::nullopt;
  const GumboVector& attrs = node_->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
    if (a->name != nullptr && name == a->name) {
      return std::string_view(a->value != nullptr ? a->value : "");
    }
  }
  return std::nullopt;
}

size_t TreeNode::ChildCount() const {
  const GumboVector* kids = childrenOf(node_);
  return kids != nullptr ? kids->length : 0;
}

TreeNode TreeNode::Child(size_t i) const {
  return TreeNode(static_cast<const GumboNode*>(childrenOf(node_)->data[i]));
}

void TreeNode::AppendText(std::string& out) const {
  Visit([&](TreeNode n) {
    if (n.IsText()) out.append(n.Text());
    return true;
  });
}

// ---- Node trees ---------------------------------------------------------------------------------

namespace {

core::Result<void> checkInput(std::string_view html) {
  if (html.size() > kMaxParseInput) {
    return core::Fail(core::Errorf("parse html: input of {} bytes is too large", html.size()));
  }
  return {};
}

core::Result<std::unique_ptr<Node>> parse(std::string_view html, bool fragment) {
  if (auto ok = checkInput(html); !ok) return core::Fail(ok.error());
  ParseTree tree(html, fragment);
  if (!tree.Ok()) return core::Fail(core::Error::New("parse html: parser failed"));
  return tree.ToNode();
}

}  // namespace

core::Result<std::unique_ptr<Node>> ParseDocument(std::string_view html) {
  return parse(html, false);
}

core::Result<std::unique_ptr<Node>> ParseFragment(std::string_view html) {
  return parse(html, true);
}

}  // namespace tessary::html
