/*
 * Splits a leading block framed by "---" lines off page content and reads its title, source and
 * fetched values. SplitFrontMatter first searches for a closing "---" line and leaves everything
 * untouched when there is none. It then walks the block line by line, splits each line at its
 * first colon and passes each recognised value through UnquoteValue. UnquoteValue either decodes
 * backslash escapes through unquoteDouble or collapses doubled single quotes. Body is a view into
 * the input, so the content must outlive the returned FrontMatter.
 */
#include "docs/frontmatter.h"

#include <optional>

#include "core/strings.h"
#include "core/unicode.h"

namespace tessary::docs {
namespace {

// Strips every trailing carriage return, so a line of "---\r\r" still counts as a delimiter.
std::string_view trimCR(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Decodes the inside of a double-quoted string with the backslash escapes \a \b \f \n \r \t \v
// \\ \" \xHH \uHHHH \UHHHHHHHH and octal \ooo; nullopt when it is not a
// valid quoted string (an unknown escape, a bare quote or a line break inside).
std::optional<std::string> unquoteDouble(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    char c = in[i];
    // A raw quote inside means the outer quotes did not enclose one string; for "a"b" this fails,
    // and UnquoteValue then only strips the outer quotes.
    if (c == '"' || c == '\n') return std::nullopt;
    if (c != '\\') {
      // Invalid UTF-8 is written as U+FFFD, and the loop advances by the length DecodeUTF8
      // reports.
      auto [cp, n] = core::DecodeUTF8(in.substr(i));
      if (cp == core::kInvalidCodePoint) {
        core::AppendUTF8(out, 0xFFFD);
      } else {
        out.append(in.substr(i, n));
      }
      i += n;
      continue;
    }
    // A lone backslash at the end fails.
    if (++i >= in.size()) return std::nullopt;
    char e = in[i++];
    switch (e) {
      case 'a':
        out.push_back('\a');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'v':
        out.push_back('\v');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '"':
        out.push_back('"');
        break;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7': {
        // Octal takes exactly three digits, with e as the first: \101 gives 65 ('A'), while \400
        // gives 256 and is rejected.
        if (i + 2 > in.size()) return std::nullopt;
        int v = e - '0';
        for (int k = 0; k < 2; ++k) {
          char d = in[i++];
          if (d < '0' || d > '7') return std::nullopt;
          v = v * 8 + (d - '0');
        }
        if (v > 255) return std::nullopt;
        out.push_back(static_cast<char>(v));
        break;
      }
      case 'x':
      case 'u':
      case 'U': {
        size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        if (i + n > in.size()) return std::nullopt;
        uint32_t v = 0;
        for (size_t k = 0; k < n; ++k) {
          int d = core::HexValue(in[i++]);
          if (d < 0) return std::nullopt;
          v = v * 16 + static_cast<uint32_t>(d);
        }
        if (e == 'x') {
          // Written as one raw byte rather than encoded as UTF-8, so \xE9 yields the single byte
          // 0xE9.
          out.push_back(static_cast<char>(v));
        } else {
          // Values above U+10FFFF and surrogates cannot be encoded as UTF-8, so they fail.
          if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
          core::AppendUTF8(out, v);
        }
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

}  // namespace

std::string UnquoteValue(std::string_view v) {
  // The size check keeps a lone quote character from counting as both ends.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    std::string_view inner = v.substr(1, v.size() - 2);
    if (auto s = unquoteDouble(inner)) return *s;
    return std::string(inner);
  }
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') {
    std::string_view inner = v.substr(1, v.size() - 2);
    std::string out;
    out.reserve(inner.size());
    for (size_t i = 0; i < inner.size(); ++i) {
      out.push_back(inner[i]);
      // After copying a quote, its twin is skipped, so 'it''s' becomes it's; an unpaired quote is
      // kept.
      if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
    }
    return out;
  }
  return std::string(v);
}

FrontMatter SplitFrontMatter(std::string_view content) {
  FrontMatter fm;
  fm.Body = content;
  size_t start;
  // The opening delimiter must be the very first line; start is the offset just past it.
  if (content.starts_with("---\n")) {
    start = 4;
  } else if (content.starts_with("---\r\n")) {
    start = 5;
  } else {
    return fm;
  }
  // Find the closing line first: without one there is no front matter at all.
  size_t pos = start;
  size_t closeAt = std::string_view::npos, bodyAt = 0;
  while (pos <= content.size()) {
    size_t nl = content.find('\n', pos);
    std::string_view line =
        content.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (trimCR(line) == "---") {
      closeAt = pos;
      // A closing line without a newline makes Body empty.
      bodyAt = nl == std::string_view::npos ? content.size() : nl + 1;
      break;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  if (closeAt == std::string_view::npos) return fm;

  std::string_view block = content.substr(start, closeAt - start);
  size_t p = 0;
  while (p < block.size()) {
    size_t nl = block.find('\n', p);
    std::string_view line =
        trimCR(block.substr(p, nl == std::string_view::npos ? std::string_view::npos : nl - p));
    p = nl == std::string_view::npos ? block.size() : nl + 1;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = core::TrimSpace(line.substr(0, colon));
    std::string_view value = core::TrimSpace(line.substr(colon + 1));
    // Unknown keys are dropped, and a repeated key overwrites the earlier value.
    std::string* field = key == "title"     ? &fm.Title
                         : key == "source"  ? &fm.Source
                         : key == "fetched" ? &fm.Fetched
                                            : nullptr;
    if (field != nullptr) *field = UnquoteValue(value);
  }
  fm.Body = content.substr(bodyAt);
  return fm;
}

}  // namespace tessary::docs
