/*
 * Renders the search page and the fragments that later searches swap into it, and builds the
 * search addresses they link to. SearchView's address methods all go through URL, which rebuilds
 * the query string from the view's own q and scope with some values overridden, so each link sets
 * or clears only the parameters it concerns and starts again at the first page unless it names
 * one. swapLink makes those links fetch the result fragment into #search-results, and
 * SearchResults then also sends, out of band, either the scope inputs or the whole form so the
 * page's form keeps matching the results. Engine markup in titles, headings and snippets goes
 * through MarkOnlyHTML, which tries a parse-free pass before the full mark-only sanitiser.
 */
#include "web/views/search.h"

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/unicode.h"
#include "core/url.h"
#include "docs/render.h"
#include "html/sanitize.h"

namespace tessary::web::views {

// ---- URL builders -------------------------------------------------------------------------------

int64_t SearchView::TotalPages() const {
  // Grouped results are paged by page count, not hit count. The division rounds up: with N the
  // page size, N + 1 hits give 2 pages, and 0 hits give 0.
  const uint64_t hits = Result.Grouped ? Result.Pages : Result.Total;
  return static_cast<int64_t>((hits + kSearchPageSize - 1) / kSearchPageSize);
}

std::string SearchView::URL(const std::map<std::string, std::string>& overrides) const {
  core::Values v;
  // Each parameter comes from its override when one is given, even an empty one, which removes it,
  // and otherwise from the view; empty values are left out of the address.
  auto take = [&](const char* name, const std::string& own) {
    auto it = overrides.find(name);
    const std::string& value = it != overrides.end() ? it->second : own;
    if (!value.empty()) v.Add(name, value);
  };
  take("q", Query);
  take("product", Product);
  take("version", Version);
  take("book", Book);
  // page is never taken from the view, so any address built without a page override goes back to
  // the first page; page 1 is left out, so the first page always has the same address.
  if (auto it = overrides.find("page");
      it != overrides.end() && !it->second.empty() && it->second != "1") {
    v.Add("page", it->second);
  }
  // With no parameters at all the address is the bare /search.
  if (v.empty()) return "/search";
  return "/search?" + v.Encode();
}

std::string SearchView::SuggestionURL() const {
  // The suggestion replaces the query while the scope stays.
  return URL({{"q", Result.Suggestion}, {"page", ""}});
}

std::string SearchView::ClearScopeURL() const {
  return URL({{"product", ""}, {"version", ""}, {"book", ""}, {"page", ""}});
}

std::string SearchView::ClearBookURL() const { return URL({{"book", ""}, {"page", ""}}); }

std::string SearchView::ProductURL(std::string_view term) const {
  // Choosing a product clears the version and book, which may belong to a different product.
  return URL({{"product", std::string(term)}, {"version", ""}, {"book", ""}, {"page", ""}});
}

std::string SearchView::VersionURL(std::string_view term) const {
  // The term is split at its first slash: "core/2.1" gives product core and version 2.1; a term
  // without a slash is all product, with no version.
  const size_t slash = term.find('/');
  const std::string product(term.substr(0, slash));
  const std::string version(slash == std::string_view::npos ? "" : term.substr(slash + 1));
  return URL({{"product", product}, {"version", version}, {"book", ""}, {"page", ""}});
}

// Keeps the query and scope; URL leaves n == 1 out of the address.
std::string SearchView::PageURL(int64_t n) const { return URL({{"page", std::to_string(n)}}); }

namespace {

// A link that swaps the result fragment in place and pushes a history entry; without scripts a
// plain navigation.
void swapLink(Html& out, const std::string& url, std::string_view cls, std::string_view title,
              std::string_view ariaCurrent) {
  const std::string href = SafeURL(url);
  // Only the opening tag is written; the caller writes the content and closes the a. The same
  // filtered address serves the plain link and the fetch, and an empty class, title or
  // aria-current leaves that attribute out.
  out.Raw("<a");
  if (!cls.empty()) out.Attr("class", cls);
  out.Attr("href", href);
  out.Attr("hx-get", href);
  out.Attr("hx-target", "#search-results");
  out.Attr("hx-swap", "outerHTML");
  out.Attr("hx-push-url", "true");
  if (!title.empty()) out.Attr("title", title);
  if (!ariaCurrent.empty()) out.Attr("aria-current", ariaCurrent);
  out.Raw(">");
}

void scopeChip(Html& out, std::string_view label, const std::string& url) {
  swapLink(out, url, "chip", "Remove this filter", "");
  out.Text(label);
  out.Text(" ");
  // The cross is hidden from assistive technology; the link's title names the action.
  out.Element("span", {{"aria-hidden", "true"}}, "✕");
  out.Close("a");
}

std::string scopeLabel(const SearchView& v) {
  return v.Version.empty() ? v.Product : v.Product + " " + v.Version;
}

// Falls back to the book's slug when no title was found.
std::string bookLabel(const SearchView& v) { return v.BookTitle.empty() ? v.Book : v.BookTitle; }

std::string resultCount(uint64_t total) {
  // Only exactly 1 is singular; 0 gives "0 results".
  return total == 1 ? "1 result" : std::to_string(total) + " results";
}

std::string resultSummary(const SearchView& v) {
  // duration_cast truncates, so 1.9 ms shows as 1 ms.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(v.Result.Took).count();
  return "for “" + v.Query + "” in " + std::to_string(ms) + " ms";
}

// Engine markup through the mark-only sanitiser, inserted as markup.
void marked(Html& out, std::string_view html) { out.Raw(MarkOnlyHTML(html)); }

// The sanitiser's output for markup in the form the search engine writes it (escaped text and
// bare, unnested, non-empty mark pairs), computed without parsing: the text's references are
// spelt as the serialiser spells them. nullopt for anything else.
std::optional<std::string> plainMarkOnly(std::string_view s) {
  static constexpr std::pair<std::string_view, std::string_view> kRefs[] = {
      {"&amp;", "&amp;"}, {"&lt;", "&lt;"}, {"&gt;", "&gt;"},    {"&#34;", "\""},
      {"&#39;", "'"},     {"&quot;", "\""}, {"&nbsp;", "&nbsp;"}};
  // Input that is not valid UTF-8 always goes to the full sanitiser.
  if (!core::ValidUTF8(s)) return std::nullopt;
  std::string out;
  out.reserve(s.size() + 16);
  bool open = false;
  size_t openedAt = 0;
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::string_view rest = s.substr(i);
    // A "<" is accepted only as "<mark>" when none is open, or as "</mark>" when one is open and
    // at least one byte has come since; "<mark></mark>", nested marks and any other tag give
    // nullopt.
    if (c == '<') {
      if (!open && rest.starts_with("<mark>")) {
        out += "<mark>";
        open = true;
        i += 6;
        openedAt = i;
      } else if (open && rest.starts_with("</mark>") && i > openedAt) {
        out += "</mark>";
        open = false;
        i += 7;
      } else {
        return std::nullopt;
      }
      continue;
    }
    // A "&" must start one of the listed references: &amp;, &lt;, &gt; and &nbsp; are kept, the
    // quote references become bare characters, and any other gives nullopt. Example: "a
    // &quot;b&quot; <mark>c</mark>" gives "a "b" <mark>c</mark>".
    if (c == '&') {
      bool known = false;
      for (const auto& [ref, spelt] : kRefs) {
        if (rest.starts_with(ref)) {
          out += spelt;
          i += ref.size();
          known = true;
          break;
        }
      }
      if (!known) return std::nullopt;
      continue;
    }
    // A raw no-break space, bytes C2 A0, is written as &nbsp;, the same as the reference.
    if (c == 0xC2 && rest.size() > 1 && static_cast<unsigned char>(rest[1]) == 0xA0) {
      out += "&nbsp;";
      i += 2;
      continue;
    }
    // A bare ">", carriage return, DEL or a control character other than newline and tab sends the
    // input to the full sanitiser.
    if (c == '>' || c == '\r' || c == 0x7f || (c < 0x20 && c != '\n' && c != '\t')) {
      return std::nullopt;
    }
    out.push_back(static_cast<char>(c));
    ++i;
  }
  // A mark still open at the end also falls back.
  if (open) return std::nullopt;
  return out;
}

}  // namespace

std::string MarkOnlyHTML(std::string_view html) {
  // Input the fast pass rejects with nullopt is sanitised in full with the mark-only policy.
  if (auto plain = plainMarkOnly(html)) return std::move(*plain);
  return html::MarkOnlyPolicy().Sanitize(html);
}

namespace {

void stateNotice(Html& out, const SearchView& v) {
  // Nothing is written unless the index is unavailable or building; when both are set, the
  // unavailable message is the one shown.
  if (!v.Unavailable && !v.Building) return;
  out.Open("p", {{"class", "notice warning"}, {"role", "status"}});
  out.Element("span", {{"aria-hidden", "true"}}, "◐");
  out.Text(v.Unavailable ? " The search index is being rebuilt. Try again in a moment."
                         : " The search index is being updated; results may be incomplete.");
  out.Close("p");
}

// One facet's heading and list: each term links to `urlOf(term)` with its count beside it; the
// term `isCurrent` picks is marked as the current filter.
template <class UrlOf, class IsCurrent>
void facetList(Html& out, std::string_view heading, const std::vector<search::FacetCount>& terms,
               UrlOf urlOf, IsCurrent isCurrent) {
  out.Element("h3", {}, heading);
  out.Open("ul");
  for (const auto& f : terms) {
    out.Open("li");
    // An empty aria-current leaves the attribute out, so only the current term is marked "true".
    swapLink(out, urlOf(f.Term), "", "", isCurrent(f.Term) ? "true" : "");
    out.Text(f.Term);
    out.Close("a");
    out.Text(" ");
    out.Element("span", {{"class", "count"}}, std::to_string(f.Count));
    out.Close("li");
  }
  out.Close("ul");
}

void facets(Html& out, const SearchView& v) {
  const search::Result& res = v.Result;
  out.Open("aside", {{"class", "facets"}, {"aria-label", "Filter results"}});
  // On narrow screens the facets follow the hits, folded behind this button (site.js).
  out.Element("button",
              {{"type", "button"},
               {"class", "btn secondary fold-toggle"},
               {"aria-expanded", "false"},
               {"aria-controls", "facet-lists"},
               {"data-fold", ".facets"}},
              "Filters");
  out.Open("div", {{"class", "fold-body"}, {"id", "facet-lists"}});
  // The product list is hidden when a product filter is set and the results name at most one
  // product.
  if (res.Products.size() > 1 || v.Product.empty()) {
    facetList(
        out, "Products", res.Products, [&](const std::string& t) { return v.ProductURL(t); },
        [&](const std::string& t) { return t == v.Product; });
  }
  if (!res.Versions.empty()) {
    facetList(
        out, "Versions", res.Versions, [&](const std::string& t) { return v.VersionURL(t); },
        [&](const std::string& t) {
          // A version term is current only when its part before the first slash equals the view's
          // product and the rest equals its version.
          const size_t slash = t.find('/');
          return slash != std::string::npos && t.substr(0, slash) == v.Product &&
                 t.substr(slash + 1) == v.Version;
        });
  }
  out.Close("div");
  out.Close("aside");
}

}  // namespace

std::string_view bestHeading(const std::vector<std::string>& snippets) {
  // Only the first two snippets are read, line by line, and each line's "<mark>" openings are
  // counted. A line wins only with strictly more marks than the best so far, so ties keep the
  // earlier line and a line without marks is never chosen, leaving the result empty. Example:
  // "Install\nSet <mark>proxy</mark> <mark>auth</mark>" picks the second line.
  std::string_view best;
  size_t bestMarks = 0;
  for (size_t i = 0; i < snippets.size() && i < 2; ++i) {
    std::string_view rest = snippets[i];
    while (!rest.empty()) {
      const size_t nl = rest.find('\n');
      const std::string_view line = rest.substr(0, nl);
      size_t marks = 0;
      for (size_t at = line.find("<mark>"); at != std::string_view::npos;
           at = line.find("<mark>", at + 6)) {
        ++marks;
      }
      if (marks > bestMarks) {
        best = line;
        bestMarks = marks;
      }
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  return core::TrimSpace(best);
}

namespace {

void hit(Html& out, const SearchView& v, const search::Hit& h) {
  out.Open("article", {{"class", "hit"}});
  out.Open("h3");
  // Its "hl" also counts the opened hit for the search (search analytics), without a script.
  const std::string url =
      docs::ReadPath(h.Product, h.Version, h.Slug) + "?hl=" + core::QueryEscape(v.Query);
  out.Open("a", {{"href", SafeURL(url)}});
  marked(out, h.TitleHTML);
  out.Close("a");
  out.Close("h3");
  out.Open("div", {{"class", "hit-meta mono"}});
  out.Text(h.Product + " · " + h.Version + " ");
  if (!h.Book.empty()) {
    // The book's title is shown only when the view knows it under "product/version/book";
    // otherwise the book is left out of the line.
    auto it = v.BookTitles.find(h.Product + "/" + h.Version + "/" + h.Book);
    if (it != v.BookTitles.end()) out.Text("· " + it->second);
  }
  out.Close("div");
  // The same page in the other versions that match.
  if (!h.OtherVersions.empty()) {
    out.Open("p", {{"class", "hit-versions hint"}});
    out.Text("Also in ");
    // Each other version links to the same slug with the same hl, and the links are separated by
    // commas.
    for (size_t i = 0; i < h.OtherVersions.size(); ++i) {
      if (i > 0) out.Text(", ");
      const std::string& other = h.OtherVersions[i];
      out.Element("a",
                  {{"class", "link mono"},
                   {"href", SafeURL(docs::ReadPath(h.Product, other, h.Slug) +
                                    "?hl=" + core::QueryEscape(v.Query))}},
                  other);
    }
    out.Close("p");
  }
  // The hit's location: of the page's headings (one per line of the snippets), the one that
  // matches the most words of the query.
  if (std::string_view best = bestHeading(h.HeadingSnippets); !best.empty()) {
    out.Open("p", {{"class", "hit-heading"}});
    out.Open("span", {{"class", "hit-heading-mark"}});
    out.Element("span", {{"aria-hidden", "true"}}, "§");
    out.Element("span", {{"class", "visually-hidden"}}, "Heading: ");
    out.Close("span");
    marked(out, best);
    out.Close("p");
  }
  // Each snippet is written in its own paragraph, after the heading line.
  for (const auto& s : h.Snippets) {
    out.Open("p", {{"class", "snippet"}});
    marked(out, s);
    out.Close("p");
  }
  out.Close("article");
}

void pager(Html& out, const SearchView& v) {
  const int64_t pages = v.TotalPages();
  // No pager is written for a single page or none.
  if (pages <= 1) return;
  out.Open("nav", {{"class", "pager"}, {"aria-label", "Result pages"}});
  if (v.Page > 1) {
    // Past the end, "Previous" leads back to the last page there is.
    swapLink(out, v.PageURL(std::min(v.Page - 1, pages)), "", "", "");
    out.Text("← Previous");
    out.Close("a");
    out.Text(" ");
  }
  // The current number is shown as it is, so past the end it reads e.g. "Page 7 of 3".
  out.Element("span", {{"class", "hint"}}, fmt::format("Page {} of {}", v.Page, pages));
  out.Text(" ");
  // Next appears only before the last page.
  if (v.Page < pages) {
    swapLink(out, v.PageURL(v.Page + 1), "", "", "");
    out.Text("Next →");
    out.Close("a");
  }
  out.Close("nav");
}

void resultsBody(Html& out, const SearchView& v) {
  // The index notice comes first, before any other message.
  stateNotice(out, v);
  // Before a search only the hint is shown, with the scope chip when a product is set so the scope
  // can be removed.
  if (!v.Searched) {
    out.Element("p", {{"class", "hint"}},
                "Type something to search. Every word must match; \"quoted words\" must appear "
                "together, in that order. Very common words such as \"the\" are ignored.");
    if (!v.Product.empty()) {
      out.Open("p");
      out.Text("Searching in");
      scopeChip(out, scopeLabel(v), v.ClearScopeURL());
      out.Close("p");
    }
    return;
  }
  // When the index is unavailable, its notice is all that is shown.
  if (v.Unavailable) return;

  const search::Result& res = v.Result;
  // The result head takes the focus when a pager link brings a new page (site.js).
  out.Open("div", {{"class", "result-head"}, {"tabindex", "-1"}});
  // The count is the engine's Total, while the pager may count grouped pages instead.
  out.Element("strong", {}, resultCount(res.Total));
  out.Text(" ");
  out.Element("span", {{"class", "hint"}}, resultSummary(v));
  out.Text(" ");
  // Each chip links to the same search without that filter; removing the product also removes
  // version and book.
  if (!v.Product.empty()) scopeChip(out, scopeLabel(v), v.ClearScopeURL());
  if (!v.Book.empty()) scopeChip(out, "book: " + bookLabel(v), v.ClearBookURL());
  out.Close("div");

  if (!res.Suggestion.empty()) {
    out.Open("p", {{"class", "notice info"}, {"role", "status"}});
    out.Element("span", {{"aria-hidden", "true"}}, "?");
    out.Text(" ");
    out.Open("span");
    out.Text("Did you mean ");
    // The suggestion link keeps the current scope.
    swapLink(out, v.SuggestionURL(), "", "", "");
    out.Element("strong", {}, res.Suggestion);
    out.Close("a");
    out.Text("?");
    out.Close("span");
    out.Close("p");
  }
  // The fuzzy and partial notices are independent, so both can show.
  if (res.Fuzzy) {
    out.Open("p", {{"class", "notice info"}, {"role", "status"}});
    out.Element("span", {{"aria-hidden", "true"}}, "≈");
    out.Text(" Nothing matches exactly; showing pages with similar or longer words.");
    out.Close("p");
  }
  if (res.Partial) {
    out.Open("p", {{"class", "notice info"}, {"role", "status"}});
    out.Element("span", {{"aria-hidden", "true"}}, "≈");
    out.Text(" No page has every word; showing the pages with the most of them.");
    out.Close("p");
  }
  // With no results the facets, hits and pager are skipped.
  if (res.Total == 0) {
    out.Element("p", {}, "No page matches. Try fewer or different words.");
    return;
  }
  out.Open("div", {{"class", "results-layout"}});
  facets(out, v);
  out.Open("div", {{"class", "hits"}});
  for (const auto& h : res.Hits) hit(out, v, h);
  pager(out, v);
  out.Close("div");
  out.Close("div");
}

void hiddenInputs(Html& out, std::string_view product, std::string_view version,
                  std::string_view book) {
  // Empty scope values produce no input, so the form never sends an empty product, version or
  // book.
  const std::pair<std::string_view, std::string_view> fields[] = {
      {"product", product}, {"version", version}, {"book", book}};
  for (const auto& [name, value] : fields) {
    if (value.empty()) continue;
    out.Void("input", {{"type", "hidden"}, {"name", name}, {"value", value}});
    out.Text(" ");
  }
}

}  // namespace

namespace {

// The form; `oob` writes it as an out-of-band replacement of the page's live form (without
// autofocus, so the swap does not move the focus or the scroll position).
void searchForm(Html& out, std::string_view query, std::string_view product,
                std::string_view version, std::string_view book, bool live, bool oob) {
  out.Raw("<form");
  // Only the live form carries the id and the fetch attributes, and hx-swap-oob is added only to a
  // live form.
  if (live) out.Attr("id", kSearchFormID);
  out.Attr("class", "search-form");
  out.Attr("method", "get");
  out.Attr("action", "/search");
  out.Attr("role", "search");
  if (live) {
    out.Attr("hx-get", "/search");
    out.Attr("hx-target", "#search-results");
    out.Attr("hx-swap", "outerHTML");
    out.Attr("hx-replace-url", "true");
    // Results are fetched on submit, or 500 ms after the search box's value last changed;
    // hx-replace-url rewrites the address without the history entry that the pushing links add.
    out.Attr("hx-trigger", "submit, input changed delay:500ms from:find input[type=search]");
    if (oob) out.Attr("hx-swap-oob", "true");
  }
  out.Raw("><input");
  out.Attr("type", "search");
  out.Attr("name", "q");
  out.Attr("value", query);
  out.Attr("placeholder", "Search the documentation…");
  out.Attr("aria-label", "Search query");
  // With a query the reader is looking at results (or came back to them from a hit): the focus
  // and the scroll position stay where the browser puts them.
  if (!oob && query.empty()) out.Attr("autofocus", "");
  out.Attr("autocomplete", "off");
  out.Attr("maxlength", "500");
  out.Raw(">");
  out.Text(" ");
  if (live) {
    // The scope inputs sit in their own element, which result fragments replace out of band.
    out.Open("span", {{"id", "search-scope"}, {"class", "search-scope"}});
    hiddenInputs(out, product, version, book);
    out.Close("span");
  } else {
    hiddenInputs(out, product, version, book);
  }
  out.Element("button", {{"type", "submit"}, {"class", "btn primary"}}, "Search");
  out.Close("form");
}

}  // namespace

Result<void> SearchForm(Html& out, std::string_view query, std::string_view product,
                        std::string_view version, std::string_view book, bool live) {
  // A writer already in error stops here before anything is written.
  if (auto err = out.Check()) return Fail(*err);
  searchForm(out, query, product, version, book, live, false);
  return {};
}

Result<void> SearchScope(Html& out, const SearchView& view, bool oob) {
  if (auto err = out.Check()) return Fail(*err);
  // The span keeps the id that the live form gives its scope span, so the out-of-band copy
  // replaces that one.
  if (oob) {
    out.Open("span", {{"id", "search-scope"}, {"class", "search-scope"}, {"hx-swap-oob", "true"}});
  } else {
    out.Open("span", {{"id", "search-scope"}, {"class", "search-scope"}});
  }
  hiddenInputs(out, view.Product, view.Version, view.Book);
  out.Close("span");
  return {};
}

Result<void> SearchResults(Html& out, const SearchView& view, bool fromForm) {
  if (auto err = out.Check()) return Fail(*err);
  // The id matches the hx-target of the form and the links, which replace this whole element.
  out.Open("div", {{"id", "search-results"}});
  resultsBody(out, view);
  out.Close("div");
  out.Raw("\n");
  // From the form, only the scope inputs follow, leaving the query box as the reader typed it.
  if (fromForm) return SearchScope(out, view, true);
  // A link changed the search (a suggestion, a facet, a chip, a page): the whole form follows,
  // query box included. It is not replaced while someone types into it.
  searchForm(out, view.Query, view.Product, view.Version, view.Book, true, true);
  return {};
}

Result<void> SearchPage(Html& out, const SearchView& view) {
  if (auto err = out.Check()) return Fail(*err);
  out.Open("section", {{"class", "window"}});
  out.Open("div", {{"class", "window-title"}});
  out.Element("h1", {}, "Search");
  out.Close("div");
  out.Open("div", {{"class", "window-body"}});
  // The page's own form is the live one, with autofocus when the query is empty.
  if (auto done = SearchForm(out, view.Query, view.Product, view.Version, view.Book, true); !done) {
    return done;
  }
  out.Close("div");
  out.Close("section");
  out.Raw("\n");
  // A writer error raised while writing the form ends the page before the results.
  if (auto err = out.Check()) return Fail(*err);
  // The results are written as in a fragment but without the out-of-band form or scope, since the
  // page already holds the form.
  out.Open("div", {{"id", "search-results"}});
  resultsBody(out, view);
  out.Close("div");
  return {};
}

}  // namespace tessary::web::views
