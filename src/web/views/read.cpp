/*
 * Builds the read page's markup and the helpers that feed it. PageHeadings scans rendered HTML for
 * headings by hand, plainText and normalisedTitle reduce their markup to comparable text, and
 * RepeatsTitle and PageOutline turn that list into the "On this page" entries that a ReadView
 * carries into ReadPage. FocusableScrollers rewrites page HTML as a string around pre and table
 * tags. ReadPage writes into one Html writer in document order: the book sidebar through TocNav,
 * then the article with version notice, menus, scoped search, match bar, outline, the page HTML as
 * it stands, the pager and the origin line.
 */
#include "web/views/read.h"

#include <algorithm>
#include <utility>

#include "core/strings.h"
#include "core/unicode.h"

#include "docs/render.h"

namespace tessary::web::views {

std::string ReadURL(const services::Page& page, std::string_view slug) {
  return SafeURL(docs::ReadPath(page.Product, page.Version, slug));
}

std::string PrintURL(std::string_view product, std::string_view version, std::string_view book) {
  // The print address is "/print" followed by the read path minus its first five characters, so
  // whatever follows those five characters carries over unchanged.
  return SafeURL("/print" + docs::ReadPath(product, version, book).substr(5));
}

namespace {

// The text of sanitised markup: tags dropped, the serialiser's character references decoded,
// white space runs folded into one space, trimmed.
std::string plainText(std::string_view markup) {
  // Only these references are decoded; any other "&" sequence is copied as it stands, so "&copy;"
  // stays literal. &nbsp; becomes a plain space, so it folds with the white space around it.
  static constexpr std::pair<std::string_view, std::string_view> kRefs[] = {
      {"&amp;", "&"},  {"&lt;", "<"},  {"&gt;", ">"},   {"&quot;", "\""},
      {"&#34;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "},
  };
  std::string out;
  bool space = false;
  for (size_t i = 0; i < markup.size();) {
    const char c = markup[i];
    // A "<" skips through the next ">" with no space put in its place, so "a<br>b" becomes "ab"; a
    // "<" with no ">" after it drops the rest of the input.
    if (c == '<') {
      size_t close = markup.find('>', i);
      i = close == std::string_view::npos ? markup.size() : close + 1;
      continue;
    }
    // Each step consumes one byte, or a whole reference when one of the listed ones starts here.
    std::string_view piece = markup.substr(i, 1);
    size_t used = 1;
    if (c == '&') {
      for (const auto& [ref, text] : kRefs) {
        if (markup.substr(i).starts_with(ref)) {
          piece = text;
          used = ref.size();
          break;
        }
      }
    }
    // The space flag is only raised once text has been written and is only spent before the next
    // visible piece, which drops leading and trailing white space and folds runs: "  <b>a</b>\n
    // &amp; b " gives "a & b".
    if (piece == " " || piece == "\n" || piece == "\t" || piece == "\r") {
      space = !out.empty();
    } else {
      if (space) out.push_back(' ');
      space = false;
      out.append(piece);
    }
    i += used;
  }
  return out;
}

// The end of the start tag that begins at `from` (the index of its ">"), quoted values skipped.
size_t startTagEnd(std::string_view html, size_t from) {
  // A ">" inside a quoted attribute value does not end the tag: for <h2 title="a>b" id="x"> the
  // scan returns the index of the final ">".
  char quote = 0;
  for (size_t i = from; i < html.size(); ++i) {
    const char c = html[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

std::string normalisedTitle(std::string_view s) {
  // Lowercased plain text with trailing "#"s and spaces cut, then one trailing "¶", then spaces
  // again, so "Install ¶" and "Install ##" both give "install". Because the steps run in that
  // order, a "#" before a "¶" survives: "Setup # ¶" gives "setup #".
  std::string t = core::ToLower(plainText(s));
  while (!t.empty() && (t.back() == '#' || t.back() == ' ')) t.pop_back();
  if (t.ends_with("¶")) t.resize(t.size() - std::string_view("¶").size());
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

}  // namespace

std::vector<PageHeading> PageHeadings(std::string_view html) {
  std::vector<PageHeading> out;
  size_t i = 0;
  // Only "<h" followed by a digit 1 to 6 and then ">" or a space counts; "<head>", "<hr>" and
  // "<h2\tid=…>" are passed over two characters at a time. The i + 3 bound keeps html[i + 3]
  // inside the string.
  while ((i = html.find("<h", i)) != std::string_view::npos) {
    if (i + 3 >= html.size() || html[i + 2] < '1' || html[i + 2] > '6' ||
        (html[i + 3] != '>' && html[i + 3] != ' ')) {
      i += 2;
      continue;
    }
    const char level = html[i + 2];
    const size_t tagEnd = startTagEnd(html, i + 3);
    // A heading with no end to its start tag, or with no matching close tag, ends the whole scan,
    // so headings after it are not returned.
    if (tagEnd == std::string_view::npos) break;
    const std::string_view tag = html.substr(i, tagEnd - i);
    const std::string closeTag = std::string("</h") + level + ">";
    // The close tag is matched literally at the same level, e.g. "</h2>", so an uppercase or
    // spaced close tag is not found.
    const size_t close = html.find(closeTag, tagEnd);
    if (close == std::string_view::npos) break;
    PageHeading h{.Level = level - '0'};
    // The id comes from the first ` id="` in the start tag and is decoded like the text; a heading
    // without one is still returned, with an empty ID, which PageOutline then skips.
    if (size_t at = tag.find(" id=\""); at != std::string_view::npos) {
      const size_t start = at + 5;
      const size_t end = tag.find('"', start);
      if (end != std::string_view::npos) h.ID = plainText(tag.substr(start, end - start));
    }
    h.Text = plainText(html.substr(tagEnd + 1, close - tagEnd - 1));
    out.push_back(std::move(h));
    // Scanning resumes after the close tag, so heading markup inside a heading's text is not
    // listed separately.
    i = close + closeTag.size();
  }
  return out;
}

bool RepeatsTitle(const std::vector<PageHeading>& headings, std::string_view title) {
  // Only the first heading is compared. The title goes through EscapeHTML so that both sides pass
  // through plainText the same way, since plainText would take a raw "<" in the title as the start
  // of a tag.
  return !headings.empty() && !title.empty() &&
         normalisedTitle(headings.front().Text) == normalisedTitle(core::EscapeHTML(title));
}

std::vector<OutlineEntry> PageOutline(const std::vector<PageHeading>& headings,
                                      std::string_view title) {
  constexpr size_t kMinEntries = 3;
  constexpr size_t kMaxEntries = 100;
  // A first heading that repeats the title is left out of both the level search and the entries.
  const size_t first = RepeatsTitle(headings, title) ? 1 : 0;
  // top becomes the shallowest level among headings that have an id; it stays 7 when none do, and
  // then every heading is skipped for its empty ID.
  int top = 7;
  for (size_t k = first; k < headings.size(); ++k) {
    if (!headings[k].ID.empty()) top = std::min(top, headings[k].Level);
  }
  std::vector<OutlineEntry> out;
  for (size_t k = first; k < headings.size() && out.size() < kMaxEntries; ++k) {
    const PageHeading& h = headings[k];
    // Headings without an id or text, and those more than one level below top, are dropped, so
    // Depth is only 0 or 1. Example: h1 title, h2 A, h3 B, h4 C, h2 D, all with ids, gives top 2
    // and entries A (0), B (1), D (0).
    if (h.ID.empty() || h.Text.empty() || h.Level > top + 1) continue;
    out.push_back({.Depth = h.Level - top, .ID = h.ID, .Text = h.Text});
  }
  // The cap of 100 counts entries kept, not headings read; a list of one or two entries is
  // cleared, so short pages get no outline.
  if (out.size() < kMinEntries) out.clear();
  return out;
}

std::string FocusableScrollers(std::string_view html) {
  constexpr std::string_view kPre = " tabindex=\"0\" role=\"region\" aria-label=\"Code\"";
  constexpr std::string_view kTableOpen =
      "<div class=\"table-scroll\" tabindex=\"0\" role=\"region\" aria-label=\"Table\">";
  // A tag name matches only when followed by ">" or a space, so "<preview>", "<tables>" and a tag
  // cut off at the end of the input are copied unchanged.
  auto startsTag = [&](size_t at, std::string_view tag) {
    std::string_view rest = html.substr(at);
    return rest.starts_with(tag) && rest.size() > tag.size() &&
           (rest[tag.size()] == '>' || rest[tag.size()] == ' ');
  };
  std::string out;
  out.reserve(html.size() + 128);
  size_t i = 0;
  int tableDepth = 0;
  // Text between "<"s is copied as is; each "<" is either rewritten below or copied back, and i
  // moves past whatever has been written.
  while (i < html.size()) {
    size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) break;
    out.append(html.substr(i, lt - i));
    i = lt + 1;
    // The attributes go in right after the name and copying resumes behind it, so the tag's own
    // attributes and ">" follow: "<pre class="x">" becomes "<pre tabindex=… class="x">".
    if (startsTag(lt, "<pre")) {
      out.append("<pre");
      out.append(kPre);
      i = lt + 4;
    } else if (startsTag(lt, "<table")) {
      // Only the outermost table gets the wrapper: the div opens when the depth goes from 0 to 1,
      // and only the "<" is written here, so the table tag itself is copied untouched.
      if (tableDepth++ == 0) out.append(kTableOpen);
      out.push_back('<');
    } else if (html.substr(lt).starts_with("</table>")) {
      out.append("</table>");
      i = lt + 8;
      if (tableDepth > 0 && --tableDepth == 0) out.append("</div>");
    } else {
      out.push_back('<');
    }
  }
  // The loop stops at the last "<", so the text after it is copied here.
  out.append(html.substr(std::min(i, html.size())));
  // Tables still open at the end of the input get their wrapper div closed as well, keeping the
  // added markup balanced.
  for (; tableDepth > 0; --tableDepth) out.append("</div>");
  return out;
}

std::string HLSummary(int marks, std::string_view text) {
  // Only 1 is singular: 1 gives "1 match for “x”", while 0 and 3 give "0 matches…" and "3
  // matches…".
  return std::to_string(marks) + (marks == 1 ? " match" : " matches") + " for “" +
         std::string(text) + "”";
}

namespace {

void tocRow(Html& out, const services::Page& page, const docs::TOCItem& item, size_t level,
            std::string_view extra, bool active) {
  // Levels deeper than 6 share the toc-l6 class.
  std::string cls = "toc-row toc-l" + std::to_string(std::min<size_t>(level, 6));
  if (!extra.empty()) cls += " " + std::string(extra);
  // The active row also carries aria-current="page" to mark the page being read.
  if (active) {
    out.Element(
        "a",
        {{"class", cls + " active"}, {"href", ReadURL(page, item.Slug)}, {"aria-current", "page"}},
        item.Title);
  } else {
    out.Element("a", {{"class", cls}, {"href", ReadURL(page, item.Slug)}}, item.Title);
  }
  // A space after each row keeps the links apart as text.
  out.Text(" ");
}

// A row counting the siblings not listed, e.g. "… 4 more above", at the siblings' level.
void moreRow(Html& out, size_t level, int64_t count, std::string_view where) {
  out.Element(
      "span",
      {{"class", "toc-row toc-l" + std::to_string(std::min<size_t>(level, 6)) + " toc-more"}},
      "… " + std::to_string(count) + " more " + std::string(where));
  out.Text(" ");
}

}  // namespace

Result<void> TocNav(Html& out, const services::Page& page, const docs::Nav& nav) {
  // A writer already in error stops here before anything is written.
  if (auto err = out.Check()) return Fail(*err);
  out.Open("nav", {{"class", "toc"}, {"aria-label", "Table of contents"}});
  // Ancestors take levels 0 to depth − 1, so the siblings and the current page sit at depth and
  // the current page's children at depth + 1.
  const size_t depth = nav.Ancestors.size();
  for (size_t i = 0; i < nav.Ancestors.size(); ++i) {
    tocRow(out, page, nav.Ancestors[i], i, "toc-ancestor", false);
  }
  if (nav.HiddenBefore > 0) moreRow(out, depth, nav.HiddenBefore, "above");
  for (const auto& s : nav.Siblings) {
    // Children are listed right under the sibling whose slug is the current page's; if no sibling
    // matches, they are not shown.
    if (s.Slug == page.Slug) {
      tocRow(out, page, s, depth, "", true);
      for (const auto& c : nav.Children) tocRow(out, page, c, depth + 1, "", false);
    } else {
      tocRow(out, page, s, depth, "", false);
    }
  }
  if (nav.HiddenAfter > 0) moreRow(out, depth, nav.HiddenAfter, "below");
  out.Close("nav");
  return {};
}

namespace {

bool absoluteWebAddress(std::string_view s) {
  return s.starts_with("http://") || s.starts_with("https://");
}

void scopedForm(Html& out, const services::Page& p) {
  // A plain GET form without live search attributes: the hidden fields limit the search to this
  // page's product and version, and to its book when it has one.
  out.Open("form", {{"class", "search-form scoped"},
                    {"method", "get"},
                    {"action", "/search"},
                    {"role", "search"}});
  out.Void("input", {{"type", "search"},
                     {"name", "q"},
                     {"placeholder", "Search in " + p.Product + " " + p.Version + "…"},
                     {"aria-label", "Search in this version"},
                     {"maxlength", "500"}});
  out.Void("input", {{"type", "hidden"}, {"name", "product"}, {"value", p.Product}});
  out.Void("input", {{"type", "hidden"}, {"name", "version"}, {"value", p.Version}});
  if (!p.Book.empty()) out.Void("input", {{"type", "hidden"}, {"name", "book"}, {"value", p.Book}});
  out.Element("button", {{"type", "submit"}, {"class", "btn secondary"}}, "Search");
  out.Close("form");
}

void matchBar(Html& out, const ReadView& v) {
  out.Open("div", {{"class", "hl-bar"}, {"role", "status"}});
  out.Open("span", {{"class", "hl-text"}});
  out.Text(HLSummary(v.Marks, v.SearchText));
  out.Text(" ");
  out.Element("span", {{"class", "hl-position mono"}, {"data-hl-position", ""}}, "");
  out.Close("span");
  out.Open("span", {{"class", "hl-actions"}});
  out.Element("button",
              {{"type", "button"},
               {"class", "btn secondary"},
               {"data-hl-prev", ""},
               {"title", "Previous match"},
               {"aria-label", "Previous match"}},
              "↑");
  out.Element("button",
              {{"type", "button"},
               {"class", "btn secondary"},
               {"data-hl-next", ""},
               {"title", "Next match"},
               {"aria-label", "Next match"}},
              "↓");
  // Clear links to the page's own address without the hl query, so the page is read again with no
  // search text.
  out.Element("a", {{"class", "btn secondary"}, {"href", ReadURL(v.Page, v.Page.Slug)}}, "Clear");
  out.Close("span");
  out.Close("div");
}

// "On this page": the page's sections beside the text (above it on narrow screens); site.js
// marks the one being read.
void pageOutline(Html& out, const std::vector<OutlineEntry>& outline) {
  out.Open("nav", {{"class", "page-outline"}, {"aria-labelledby", "page-outline-title"}});
  out.Element("h2", {{"class", "outline-title"}, {"id", "page-outline-title"}}, "On this page");
  out.Open("ul");
  for (const OutlineEntry& e : outline) {
    // Depth 0 gets one class and every other depth the other; PageOutline only produces 0 and 1.
    out.Open("li", {{"class", e.Depth == 0 ? "outline-d0" : "outline-d1"}});
    out.Element("a", {{"href", "#" + e.ID}}, e.Text);
    out.Close("li");
  }
  out.Close("ul");
  out.Close("nav");
}

}  // namespace

Result<void> ReadPage(Html& out, const ReadView& v) {
  if (auto err = out.Check()) return Fail(*err);
  const services::Page& p = v.Page;
  out.Open("div", {{"class", "split windows"}, {"id", "reader"}});
  out.Raw("\n");
  out.Open("aside", {{"class", "sidebar"}, {"aria-label", "Book"}});
  out.Open("div", {{"class", "window-title"}});
  // The sidebar title is the book's when navigation was found, otherwise product and version.
  out.Element("h2", {}, v.Nav ? v.Nav->Book.Title : p.Product + " " + p.Version);
  // On phones the contents fold away behind this button (site.js).
  out.Element("button",
              {{"type", "button"},
               {"class", "btn secondary fold-toggle"},
               {"aria-expanded", "false"},
               {"aria-controls", "book-contents"},
               {"data-fold", ".sidebar"}},
              "Contents");
  out.Close("div");
  out.Open("div", {{"class", "window-body"}, {"id", "book-contents"}});
  if (v.Nav) {
    // A failure from TocNav is passed back at once and nothing more is written.
    if (auto done = TocNav(out, p, *v.Nav); !done) return done;
  } else {
    out.Element("p", {{"class", "hint"}}, "This page is not part of a table of contents.");
  }
  out.Open("p", {{"class", "toc-foot"}});
  out.Element("a", {{"class", "link"}, {"href", "/"}}, "All documentation");
  // The print link needs the book's navigation, so it appears only with it.
  if (v.Nav) {
    out.Text(" · ");
    out.Element("a", {{"class", "link"}, {"href", PrintURL(p.Product, p.Version, p.Book)}},
                "Print this book");
  }
  out.Close("p");
  out.Close("div");
  out.Close("aside");
  out.Raw("\n");

  out.Open("article", {{"class", "content"}});
  out.Open("div", {{"class", "window-title"}});
  // A page that opens with its own title heading shows the title once, there.
  if (!v.TitleInText) out.Element("h1", {}, p.Title);
  out.Element("span", {{"class", "badge untracked mono"}}, p.Product + " " + p.Version);
  out.Close("div");
  out.Open("div", {{"class", "window-body"}});
  if (v.Notice) {
    if (auto done = VersionBanner(out, *v.Notice); !done) return done;
  }
  if (auto done = VersionMenus(out, v.Versions); !done) return done;
  scopedForm(out, p);
  // The match bar appears only when the search text marked something.
  if (v.Marks > 0) matchBar(out, v);
  // has-outline is added only when there is an outline to place beside the text.
  out.Open("div", {{"class", v.Outline.empty() ? "reader-text" : "reader-text has-outline"}});
  if (!v.Outline.empty()) pageOutline(out, v.Outline);
  out.Open("div", {{"class", "markdown-body"},
                   {"data-format", p.Format},
                   {"id", "page-text"},
                   {"tabindex", "-1"}});
  // The page HTML is written as markup, without escaping.
  out.Raw(p.HTML);
  out.Close("div");
  out.Close("div");
  if (!p.Prev.empty() || !p.Next.empty()) {
    out.Open("nav", {{"class", "pager"}, {"aria-label", "Previous and next page"}});
    if (!p.Prev.empty()) {
      out.Element("a", {{"class", "btn secondary"}, {"href", ReadURL(p, p.Prev)}, {"rel", "prev"}},
                  "← " + v.PrevTitle);
    } else {
      // An empty span stands in for a missing Previous link so that Next stays the pager's second
      // child.
      out.Element("span", {}, "");
    }
    if (!p.Next.empty()) {
      out.Element("a", {{"class", "btn secondary"}, {"href", ReadURL(p, p.Next)}, {"rel", "next"}},
                  v.NextTitle + " →");
    }
    out.Close("nav");
  }
  out.Open("p", {{"class", "reader-meta hint"}});
  if (!p.Fetched.empty()) out.Text("Fetched " + p.Fetched + ". ");
  if (absoluteWebAddress(p.Source)) {
    out.Element("a",
                {{"class", "link"},
                 {"href", SafeURL(p.Source)},
                 {"target", "_blank"},
                 {"rel", "noopener noreferrer"}},
                "Original page ↗");
  }
  out.Close("p");
  out.Close("div");
  out.Close("article");
  out.Raw("\n");
  out.Close("div");
  return {};
}

}  // namespace tessary::web::views
