#include "docs/markdown.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>

#include <mutex>
#include <optional>
#include <string>

#include "core/strings.h"

namespace tessary::docs {
namespace {

// cmark-gfm keeps the special characters of the inline extensions (':' and 'w' of autolinks,
// '~' of strikethrough) in one table for the whole process: each parser adds its extensions'
// characters at the start of its inline pass and takes them away at its end. Two inline passes
// at once on two threads would take them from each other, and a page would lose its autolinks
// depending on what was parsed beside it. The inline pass (cmark_parser_finish) runs alone.
std::mutex& inlinePass() {
  static std::mutex mu;
  return mu;
}

void ensureExtensions() {
  static std::once_flag once;
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

std::string percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && core::IsASCIIHex(s[i + 1]) &&
        core::IsASCIIHex(s[i + 2])) {
      out.push_back(static_cast<char>(core::HexValue(s[i + 1]) * 16 + core::HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The length of the container marker at s[i] (">", a bullet or "1." / "1)" followed by a space,
// a tab or the line's end), and the offset of the character a backslash makes literal; 0 when
// there is none.
size_t markerAt(std::string_view line, size_t i, size_t& escape) {
  auto spaceOrEnd = [&](size_t k) { return k >= line.size() || line[k] == ' ' || line[k] == '\t'; };
  char c = line[i];
  escape = i;
  if (c == '>') return 1;
  if ((c == '-' || c == '+' || c == '*') && spaceOrEnd(i + 1)) return 1;
  size_t j = i;
  while (j < line.size() && core::IsASCIIDigit(line[j]) && j - i < 9) ++j;
  if (j > i && j < line.size() && (line[j] == '.' || line[j] == ')') && spaceOrEnd(j + 1)) {
    escape = j;
    return j + 1 - i;
  }
  return 0;
}

}  // namespace

std::optional<std::string> LimitMarkdownNesting(std::string_view markdown) {
  std::string out;
  size_t copied = 0;
  bool changed = false;
  size_t pos = 0;
  while (pos < markdown.size()) {
    size_t nl = markdown.find('\n', pos);
    size_t end = nl == std::string_view::npos ? markdown.size() : nl;
    std::string_view line = markdown.substr(pos, end - pos);
    // A line can reach at most one container per marker plus one per two columns of
    // indentation (the least a list item's content is indented by).
    size_t columns = 0, markers = 0, i = 0;
    while (i < line.size()) {
      if (line[i] == ' ' || line[i] == '\t') {
        columns += line[i] == '\t' ? 4 - columns % 4 : 1;
        ++i;
        continue;
      }
      size_t escape = 0;
      size_t len = markerAt(line, i, escape);
      if (len == 0) break;
      if (markers + 1 + columns / 2 > kMaxMarkdownNesting) {
        out.append(markdown.substr(copied, pos + escape - copied));
        out.push_back('\\');
        copied = pos + escape;
        changed = true;
        break;
      }
      ++markers;
      i += len;
      // The space that ends a marker is part of it.
      if (i < line.size() && line[i] == ' ') ++i;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  if (!changed) return std::nullopt;
  out.append(markdown.substr(copied));
  return out;
}

MarkdownTree::MarkdownTree(std::string_view markdown) : source_(markdown) {
  ensureExtensions();
  // Source positions of the tree refer to the text parsed, so keep the bounded copy when one
  // was made.
  if (std::optional<std::string> bounded = LimitMarkdownNesting(markdown)) {
    bounded_ = std::move(*bounded);
    source_ = bounded_;
  }
  parser_ = cmark_parser_new(kMarkdownOptions);
  if (parser_ == nullptr) return;
  for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser_, ext);
    }
  }
  cmark_parser_feed(parser_, source_.data(), source_.size());
  std::lock_guard lk(inlinePass());
  root_ = cmark_parser_finish(parser_);
}

MarkdownTree::~MarkdownTree() {
  if (root_ != nullptr) cmark_node_free(root_);
  if (parser_ != nullptr) cmark_parser_free(parser_);
}

cmark_llist* MarkdownTree::Extensions() const {
  return parser_ != nullptr ? cmark_parser_get_syntax_extensions(parser_) : nullptr;
}

std::string_view MarkdownExtensionType(cmark_node* node) {
  if (cmark_node_get_syntax_extension(node) == nullptr) return {};
  const char* s = cmark_node_get_type_string(node);
  return s != nullptr ? std::string_view(s) : std::string_view{};
}

std::string_view MarkdownTree::sourceLine(int line) const {
  if (lineStarts_.empty()) {
    // Line ends as the parser counts them: LF, CRLF or a lone CR.
    lineStarts_.push_back(0);
    for (size_t i = 0; i < source_.size(); ++i) {
      if (source_[i] == '\n' ||
          (source_[i] == '\r' && (i + 1 == source_.size() || source_[i + 1] != '\n'))) {
        lineStarts_.push_back(i + 1);
      }
    }
  }
  if (line < 1 || static_cast<size_t>(line) > lineStarts_.size()) return {};
  size_t start = lineStarts_[static_cast<size_t>(line) - 1];
  size_t end = static_cast<size_t>(line) < lineStarts_.size()
                   ? lineStarts_[static_cast<size_t>(line)]
                   : source_.size();
  std::string_view text = source_.substr(start, end - start);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

bool MarkdownTree::IsAutolink(cmark_node* link) const {
  // An automatic link has one text child spelling its address (with "mailto:" or "http://" left
  // out for e-mail addresses and "www." links); any other link is a written one.
  cmark_node* child = cmark_node_first_child(link);
  if (child == nullptr || cmark_node_next(child) != nullptr ||
      cmark_node_get_type(child) != CMARK_NODE_TEXT) {
    return false;
  }
  const char* lit = cmark_node_get_literal(child);
  const char* url = cmark_node_get_url(link);
  if (lit == nullptr || url == nullptr) return false;
  std::string_view text = lit, dest = url;
  // Automatic links always carry a scheme ("https:", "mailto:"); [a.md](a.md) is a written link.
  size_t colon = dest.find(':');
  if (colon == std::string_view::npos || colon == 0 ||
      dest.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-") <
          colon) {
    return false;
  }
  bool spellsAddress = dest == text || percentDecode(dest) == text;
  for (std::string_view scheme : {"mailto:", "http://"}) {
    if (dest.size() == scheme.size() + text.size() && dest.starts_with(scheme) &&
        dest.substr(scheme.size()) == text) {
      spellsAddress = true;
    }
  }
  if (!spellsAddress) return false;
  // The tree does not mark automatic links, but the source does: a written link begins with
  // "[" and its label. The parser records a written link's start exactly; the GFM extension's
  // bare links carry no position, and an angle-bracket link's recorded column may be off inside
  // containers, so only the written form is recognised, by its text. (A written label spelled
  // with escapes or entities does not match its literal and reads as automatic.)
  int line = cmark_node_get_start_line(link);
  int column = cmark_node_get_start_column(link);
  if (line < 1 || column < 1) return true;
  std::string_view src = sourceLine(line);
  size_t at = static_cast<size_t>(column) - 1;
  if (at >= src.size() || src[at] != '[') return true;
  return src.substr(at + 1, text.size()) != text || src.substr(at + 1 + text.size(), 1) != "]";
}

}  // namespace tessary::docs
