#include "docs/highlight.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/strings.h"
#include "core/unicode.h"
#include "docs/highlight_scan.h"
#include "html/parse.h"
#include "html/render.h"

namespace tessary::docs {
namespace {

bool isWordChar(char32_t cp) {
  return cp != core::kInvalidCodePoint && (core::IsLetter(cp) || core::IsDigit(cp));
}

// Elements whose text is never marked.
bool skipsContent(const html::Node& n) {
  const std::string& tag = n.Tag();
  return tag == "script" || tag == "style" || tag == "mark";
}

}  // namespace

int markText(html::Node& text, const WordTest& test, int max) {
  html::Node* parent = text.Parent();
  if (parent == nullptr || max <= 0) return 0;
  const std::string& s = text.Data();
  std::vector<std::unique_ptr<html::Node>> nodes;
  int marks = 0;
  size_t done = 0;  // end of the last mark
  size_t i = 0;
  while (i < s.size() && marks < max) {
    auto [cp, n] = core::DecodeUTF8(std::string_view(s).substr(i));
    if (!isWordChar(cp)) {
      i += n;
      continue;
    }
    size_t start = i;
    while (i < s.size()) {
      auto [c2, n2] = core::DecodeUTF8(std::string_view(s).substr(i));
      if (!isWordChar(c2)) break;
      i += n2;
    }
    std::string_view word = std::string_view(s).substr(start, i - start);
    if (!test(word)) continue;
    if (start > done) nodes.push_back(html::Node::NewText(s.substr(done, start - done)));
    auto mark = html::Node::NewElement("mark", html::Namespace::kHTML, {{"class", "hl"}});
    mark->AppendChild(html::Node::NewText(std::string(word)));
    nodes.push_back(std::move(mark));
    done = i;
    ++marks;
  }
  if (marks == 0) return 0;
  if (done < s.size()) nodes.push_back(html::Node::NewText(s.substr(done)));
  parent->ReplaceChild(parent->IndexOf(&text), std::move(nodes));
  return marks;
}

namespace internal {

Highlighted HighlightParsed(std::string_view fragment, const WordTest& test, int limit) {
  Highlighted unchanged{std::string(fragment), 0};
  auto parsed = html::ParseFragment(fragment);
  if (!parsed) return unchanged;
  html::Node& root = **parsed;

  int count = 0;
  struct Frame {
    html::Node* node;
    size_t next;
  };
  std::vector<Frame> stack{{&root, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.node->ChildCount()) {
      stack.pop_back();
      continue;
    }
    html::Node* child = f.node->Child(f.next);
    if (child->IsText()) {
      if (count < limit) {
        size_t before = f.node->ChildCount();
        int made = markText(*child, test, limit - count);
        count += made;
        // Step over the nodes that replaced the text node (or the node itself).
        f.next += 1 + (f.node->ChildCount() - before);
      } else {
        ++f.next;
      }
    } else if (child->IsElement() && !skipsContent(*child)) {
      ++f.next;
      stack.push_back({child, 0});
    } else {
      ++f.next;
    }
  }
  if (count == 0) return unchanged;
  return {html::RenderChildren(root), count};
}

namespace {

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// What the scanner needs to know of an element, by tag name.
enum TagFlag : uint32_t {
  kVoid = 1 << 0,  // written without an end tag
  // Treated by the parser in a way the scanner does not follow: other insertion modes, raw or
  // escapable text, foreign content, tags it ignores or renames.
  kUnfollowed = 1 << 1,
  kClosesParagraph = 1 << 2,  // the start tag closes an open p element
  kHeading = 1 << 3,
  kFormatting = 1 << 4,
  kEndsItemSearch = 1 << 5,  // ends the parser's search for an open li, dd or dt to close
  kTableSection = 1 << 6,
  kListItem = 1 << 7,    // li, dd, dt
  kRubyText = 1 << 8,    // start tags that close elements with implied end tags
  kImpliedEnd = 1 << 9,  // elements those close
  kNoNesting = 1 << 10,  // a second one inside is moved or ignored
  kRawText = 1 << 11,
};

uint32_t tagFlags(std::string_view name) {
  static const std::unordered_map<std::string_view, uint32_t> flags = [] {
    std::unordered_map<std::string_view, uint32_t> m;
    auto add = [&](uint32_t f, std::initializer_list<std::string_view> names) {
      for (std::string_view n : names) m[n] |= f;
    };
    add(kVoid, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "hr", "img", "input",
                "keygen", "link", "meta", "param", "source", "track", "wbr"});
    add(kUnfollowed, {"html",     "head",      "body",     "frameset", "frame",    "title",
                      "textarea", "template",  "noscript", "noembed",  "noframes", "iframe",
                      "xmp",      "plaintext", "svg",      "math",     "select",   "option",
                      "optgroup", "image",     "isindex",  "menuitem"});
    add(kClosesParagraph,
        {"address", "article", "aside",     "blockquote", "center",     "details", "dialog",
         "dir",     "div",     "dl",        "fieldset",   "figcaption", "figure",  "footer",
         "header",  "hgroup",  "main",      "menu",       "nav",        "ol",      "p",
         "search",  "section", "summary",   "ul",         "h1",         "h2",      "h3",
         "h4",      "h5",      "h6",        "pre",        "listing",    "form",    "li",
         "dd",      "dt",      "plaintext", "table",      "hr",         "xmp"});
    add(kHeading, {"h1", "h2", "h3", "h4", "h5", "h6"});
    add(kFormatting, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike",
                      "strong", "tt", "u"});
    add(kEndsItemSearch,
        {"ol",      "ul",      "dl",      "menu",    "dir",     "blockquote", "section",
         "article", "aside",   "nav",     "details", "figure",  "fieldset",   "table",
         "td",      "th",      "caption", "button",  "header",  "footer",     "main",
         "pre",     "listing", "form",    "object",  "marquee", "applet"});
    add(kTableSection, {"tbody", "thead", "tfoot"});
    add(kListItem, {"li", "dd", "dt"});
    add(kRubyText, {"rb", "rtc", "rp", "rt"});
    add(kImpliedEnd, {"dd", "dt", "li", "optgroup", "option", "p", "rb", "rp", "rt", "rtc"});
    add(kNoNesting, {"a", "nobr", "form", "button"});
    add(kRawText, {"script", "style"});
    return m;
  }();
  auto it = flags.find(name);
  return it == flags.end() ? 0 : it->second;
}

bool isTagNameByte(char c) { return core::IsASCIILower(c) || core::IsASCIIDigit(c) || c == '-'; }

bool isAttrNameByte(char c) {
  return core::IsASCIILower(c) || core::IsASCIIDigit(c) || c == '-' || c == '_' || c == ':' ||
         c == '.';
}

// The length of the entity at the start of `s` when it is one the serialiser writes (in an
// attribute value also &quot;), else 0.
size_t knownEntity(std::string_view s, bool attr) {
  for (std::string_view e : {"&amp;", "&lt;", "&gt;", "&nbsp;"}) {
    if (s.starts_with(e)) return e.size();
  }
  if (attr && s.starts_with("&quot;")) return 6;
  return 0;
}

// The position of the first case-insensitive occurrence of the lower-case `needle` in `s`.
size_t findFolded(std::string_view s, std::string_view needle, size_t from) {
  for (size_t i = from; i + needle.size() <= s.size(); ++i) {
    i = s.find('<', i);
    if (i == std::string_view::npos || i + needle.size() > s.size()) break;
    if (core::EqualFoldASCII(s.substr(i + 1, needle.size() - 1), needle.substr(1))) return i;
  }
  return std::string_view::npos;
}

// Whether the parser keeps every character of `s`: it normalises line ends, drops or replaces
// NUL, and replaces invalid UTF-8, control characters other than white space and
// noncharacters with U+FFFD.
bool parsedAsWritten(std::string_view s) {
  constexpr uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  for (size_t i = 0; i < s.size();) {
    if (i + 8 <= s.size()) {
      // Eight bytes at once when all are printable ASCII (no byte with the high bit set,
      // below 0x20 or equal to 0x7F).
      uint64_t x;
      std::memcpy(&x, s.data() + i, 8);
      uint64_t below = (x - kOnes * 0x20) & ~x & kHigh;
      uint64_t del = x ^ (kOnes * 0x7F);
      uint64_t isDel = (del - kOnes) & ~del & kHigh;
      if (((x & kHigh) | below | isDel) == 0) {
        i += 8;
        continue;
      }
    }
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\n' && c != '\f') || c == 0x7F) return false;
      ++i;
      continue;
    }
    auto [cp, n] = core::DecodeUTF8(s.substr(i));
    if (cp == core::kInvalidCodePoint || cp <= 0x9F || (cp >= 0xFDD0 && cp <= 0xFDEF) ||
        (cp & 0xFFFE) == 0xFFFE) {
      return false;
    }
    i += n;
  }
  return true;
}

class Scanner {
 public:
  Scanner(std::string_view in, const WordTest& test, int limit)
      : in_(in), test_(test), limit_(limit) {}

  std::optional<Highlighted> Run() {
    if (in_.size() > html::kMaxParseInput || !parsedAsWritten(in_)) return std::nullopt;
    size_t i = 0;
    while (i < in_.size()) {
      size_t lt = in_.find('<', i);
      size_t end = lt == std::string_view::npos ? in_.size() : lt;
      if (end > i && !text(i, end)) return std::nullopt;
      if (lt == std::string_view::npos) break;
      auto next = tag(lt);
      if (!next) return std::nullopt;
      i = *next;
    }
    if (!stack_.empty()) return std::nullopt;
    if (count_ == 0) return Highlighted{std::string(in_), 0};
    out_.append(in_, copied_, std::string_view::npos);
    return Highlighted{std::move(out_), count_};
  }

 private:
  struct Open {
    std::string_view name;
    uint32_t flags;
  };

  std::string_view top() const { return stack_.empty() ? std::string_view() : stack_.back().name; }
  uint32_t topFlags() const { return stack_.empty() ? 0 : stack_.back().flags; }

  bool open(std::string_view t) const {
    return std::any_of(stack_.begin(), stack_.end(), [&](const Open& o) { return o.name == t; });
  }

  // Text from `b` to `e`: checks that it is written as the serialiser writes text and marks
  // its words.
  bool text(size_t b, size_t e) {
    std::string_view t = top();
    if (t == "table" || t == "tr" || t == "colgroup" || (topFlags() & kTableSection) != 0) {
      // Only white space stays where it is in a table; other text is moved before it.
      for (size_t j = b; j < e; ++j) {
        char c = in_[j];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\f') return false;
      }
      return true;
    }
    bool marking = skipping_ == 0;
    size_t j = b;
    while (j < e) {
      auto c = static_cast<unsigned char>(in_[j]);
      if (c == '&') {
        std::string_view rest = in_.substr(j, e - j);
        size_t n = knownEntity(rest, false);
        if (n > 0) {
          j += n;
          continue;
        }
        // Written by the plain text escaper; the serialiser writes the characters themselves.
        if (rest.starts_with("&#34;") || rest.starts_with("&#39;")) {
          rewrite(j, 5, rest[3] == '4' ? "\"" : "'");
        } else if (rest.starts_with("&quot;")) {
          rewrite(j, 6, "\"");
        } else {
          return false;
        }
        j = copied_;
        continue;
      }
      if (c == '>') return false;  // written as &gt;
      size_t start = j;
      if (c < 0x80) {
        if (!core::IsASCIIAlnum(c)) {
          ++j;
          continue;
        }
      } else {
        auto [cp, n] = core::DecodeUTF8(in_.substr(j, e - j));
        if (cp == core::kInvalidCodePoint) return false;
        if (cp == 0xA0) {
          rewrite(j, n, "&nbsp;");
          j = copied_;
          continue;
        }
        if (!isWordChar(cp)) {
          j += n;
          continue;
        }
      }
      // A word: a maximal run of letters and digits.
      while (j < e) {
        auto d = static_cast<unsigned char>(in_[j]);
        if (d < 0x80) {
          if (!core::IsASCIIAlnum(d)) break;
          ++j;
          continue;
        }
        auto [cp, n] = core::DecodeUTF8(in_.substr(j, e - j));
        if (cp == core::kInvalidCodePoint) return false;
        if (!isWordChar(cp)) break;
        j += n;
      }
      if (!marking || count_ >= limit_) continue;
      std::string_view word = in_.substr(start, j - start);
      if (!test_(word)) continue;
      rewrite(start, j - start, "<mark class=\"hl\">");
      out_ += word;
      out_ += "</mark>";
      ++count_;
    }
    return true;
  }

  // Writes the input up to `pos`, then `with` in place of the `len` bytes at `pos`.
  void rewrite(size_t pos, size_t len, std::string_view with) {
    if (out_.empty()) out_.reserve(in_.size() + in_.size() / 8);
    out_.append(in_, copied_, pos - copied_);
    out_ += with;
    copied_ = pos + len;
  }

  // The tag or comment at `lt`; the position after it (and after the content of a raw text
  // element), or nullopt.
  std::optional<size_t> tag(size_t lt) {
    std::string_view s = in_.substr(lt);
    if (s.starts_with("<!--")) return comment(lt);
    if (s.size() >= 2 && s[1] == '/') return endTag(lt);
    return startTag(lt);
  }

  std::optional<size_t> comment(size_t lt) {
    size_t b = lt + 4;
    size_t close = in_.find("-->", b);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view data = in_.substr(b, close - b);
    if (data.starts_with(">") || data.starts_with("->") ||
        data.find("--!>") != std::string_view::npos) {
      return std::nullopt;
    }
    return close + 3;
  }

  std::optional<size_t> endTag(size_t lt) {
    size_t i = lt + 2;
    size_t b = i;
    while (i < in_.size() && isTagNameByte(in_[i])) ++i;
    if (i == b || i >= in_.size() || in_[i] != '>') return std::nullopt;
    std::string_view name = in_.substr(b, i - b);
    if (stack_.empty() || stack_.back().name != name) return std::nullopt;
    if (name == "mark") --skipping_;
    if ((stack_.back().flags & kFormatting) != 0) --formatting_;
    stack_.pop_back();
    return i + 1;
  }

  std::optional<size_t> startTag(size_t lt) {
    size_t i = lt + 1;
    if (i >= in_.size() || !core::IsASCIILower(in_[i])) return std::nullopt;
    size_t b = i;
    while (i < in_.size() && isTagNameByte(in_[i])) ++i;
    std::string_view name = in_.substr(b, i - b);
    // The attribute names so far, as positions in the input (not zeroed: this runs for every
    // tag; inputs are below kMaxParseInput, so positions fit).
    struct Span {
      uint32_t pos, len;
    };
    std::array<Span, 16> names;
    size_t attrs = 0;
    while (true) {
      if (i >= in_.size()) return std::nullopt;
      if (in_[i] == '>') break;
      if (in_[i] != ' ') return std::nullopt;
      size_t nb = ++i;
      while (i < in_.size() && isAttrNameByte(in_[i])) ++i;
      if (i == nb || attrs == names.size()) return std::nullopt;
      std::string_view attr = in_.substr(nb, i - nb);
      for (size_t k = 0; k < attrs; ++k) {
        if (in_.substr(names[k].pos, names[k].len) == attr) {
          return std::nullopt;  // the parser keeps the first of two
        }
      }
      names[attrs++] = {static_cast<uint32_t>(nb), static_cast<uint32_t>(i - nb)};
      if (in_.substr(i, 2) != "=\"") return std::nullopt;
      i += 2;
      while (true) {
        if (i >= in_.size()) return std::nullopt;
        char c = in_[i];
        if (c == '"') break;
        if (c == '<' || c == '>') return std::nullopt;  // written as &lt; and &gt;
        if (c == '&') {
          size_t n = knownEntity(in_.substr(i), true);
          if (n == 0) return std::nullopt;
          i += n;
          continue;
        }
        if (c == '\xC2' && i + 1 < in_.size() && in_[i + 1] == '\xA0') return std::nullopt;
        ++i;
      }
      ++i;
    }
    ++i;  // past '>'
    uint32_t flags = tagFlags(name);
    if (!follows(name, flags)) return std::nullopt;
    if ((flags & kRawText) != 0) {
      // Raw text up to the first end tag of the element, whatever its case.
      std::string_view close = name == "script" ? "</script" : "</style";
      size_t end = findFolded(in_, close, i);
      if (end == std::string_view::npos || end + close.size() >= in_.size() ||
          in_[end + close.size()] != '>') {
        return std::nullopt;
      }
      if (name == "script" && in_.substr(i, end - i).find("<!--") != std::string_view::npos) {
        return std::nullopt;  // the tokenizer's escaped script states
      }
      return end + close.size() + 1;
    }
    if ((flags & kVoid) != 0) return i;
    if (name == "pre" || name == "listing") {
      // The parser drops a newline right after the start tag and the serialiser writes one
      // back only before text that starts with a newline.
      if (i < in_.size() && in_[i] == '\n' && (i + 1 >= in_.size() || in_[i + 1] != '\n')) {
        return std::nullopt;
      }
    }
    if (stack_.size() + 8 >= html::kMaxNesting) return std::nullopt;
    if ((flags & kFormatting) != 0) {
      if (formatting_ + 2 >= static_cast<int>(html::kMaxOpenFormatting)) return std::nullopt;
      ++formatting_;
    }
    if (name == "mark") ++skipping_;
    stack_.push_back({name, flags});
    return i;
  }

  // Whether the parser, meeting the start tag `name` with the open elements on the stack,
  // inserts it as a child of the current element and changes nothing else.
  bool follows(std::string_view name, uint32_t flags) const {
    if ((flags & kUnfollowed) != 0) return false;
    std::string_view t = top();
    if (t == "table") {
      return isOneOf(name, {"caption", "colgroup", "tbody", "thead", "tfoot", "script", "style"});
    }
    if (t == "colgroup") return name == "col";
    if ((topFlags() & kTableSection) != 0) return isOneOf(name, {"tr", "script", "style"});
    if (t == "tr") return isOneOf(name, {"td", "th", "script", "style"});
    if (name == "caption" || name == "colgroup" || name == "col" || (flags & kTableSection) != 0) {
      return false;  // only right in a table
    }
    if (name == "tr" || name == "td" || name == "th") return false;
    if ((flags & kClosesParagraph) != 0 && open("p")) return false;
    if ((flags & kHeading) != 0 && (topFlags() & kHeading) != 0) return false;
    if ((flags & kNoNesting) != 0 && open(name)) {
      return false;
    }
    if ((flags & kListItem) != 0) {
      for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
        if ((it->flags & kListItem) != 0) return false;
        if ((it->flags & kEndsItemSearch) != 0) break;
      }
    }
    if ((flags & kRubyText) != 0 && (topFlags() & kImpliedEnd) != 0) {
      return false;
    }
    return true;
  }

  std::string_view in_;
  const WordTest& test_;
  int limit_;
  std::string out_;
  size_t copied_ = 0;  // input before this is in out_
  int count_ = 0;
  std::vector<Open> stack_;  // open elements
  int skipping_ = 0;         // open mark elements
  int formatting_ = 0;       // open formatting elements
};

}  // namespace

std::optional<Highlighted> HighlightSerialised(std::string_view fragment, const WordTest& test,
                                               int limit) {
  return Scanner(fragment, test, limit).Run();
}

}  // namespace internal

Highlighted HighlightHTML(std::string_view fragment, const WordTest& test, int limit) {
  if (limit <= 0) return {std::string(fragment), 0};
  // Pages come from our own serialiser, so the one-pass scanner almost always applies.
  if (auto fast = internal::HighlightSerialised(fragment, test, limit)) return std::move(*fast);
  return internal::HighlightParsed(fragment, test, limit);
}

}  // namespace tessary::docs
