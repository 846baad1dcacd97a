// The search page, its result fragment, and the search form it shares with the home page.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "search/query.h"
#include "web/views/html_writer.h"
#include "web/views/layout.h"

namespace tessary::web::views {

// Hits per result page.
inline constexpr int64_t kSearchPageSize = 20;

// Everything the search page and its fragment show.
struct SearchView {
  std::string Query;  // trimmed, at most 500 bytes
  std::string Product;
  std::string Version;  // empty whenever Product is
  std::string Book;
  std::string BookTitle;  // "" when the catalog has no such book
  int64_t Page = 1;
  search::Result Result;
  std::map<std::string, std::string> BookTitles;  // "product/version/book" -> title
  bool Searched = false;
  bool Unavailable = false;
  bool Building = false;

  // Result pages: the total divided by 20, rounded up.
  int64_t TotalPages() const;

  // "/search" with the view's q, product, version and book, each replaced by the override of the
  // same name when there is one, and "page" from the overrides only (left out when "" or "1");
  // empty values are left out, names sorted.
  std::string URL(const std::map<std::string, std::string>& overrides) const;
  std::string SuggestionURL() const;
  std::string ClearScopeURL() const;
  std::string ClearBookURL() const;
  std::string ProductURL(std::string_view term) const;
  std::string VersionURL(std::string_view term) const;
  std::string PageURL(int64_t n) const;
};

// Titles and snippets of the search engine through the mark-only sanitiser (mark elements
// without attributes and text; anything else removed, its text kept). Markup in the engine's own
// form (escaped text and bare mark pairs) is not parsed: the result is the same.
std::string MarkOnlyHTML(std::string_view html);

// The id of the live search form; partial requests it sends carry it in "HX-Trigger".
inline constexpr std::string_view kSearchFormID = "search-form";

// The search form. `live`: it asks for the result fragment on submit and 500 ms after the last
// change of its input, and replaces the browser's URL.
Result<void> SearchForm(Html& out, std::string_view query, std::string_view product,
                        std::string_view version, std::string_view book, bool live);

// The hidden scope inputs of the live search form ("search-scope"). `oob`: as an out-of-band
// swap that brings the form in line with the results it travels with.
Result<void> SearchScope(Html& out, const SearchView& view, bool oob);

// The result fragment: div#search-results, followed out of band by what brings the live form in
// line with it: the scope inputs alone when the form itself asked (`fromForm`, so that the box
// being typed into stays), else the whole form with the query.
Result<void> SearchResults(Html& out, const SearchView& view, bool fromForm = false);

// The search window and the results (the content of the frame).
Result<void> SearchPage(Html& out, const SearchView& view);

// The heading a hit is best located by: of the lines of its heading snippets (one heading
// each), the first with the most marked words; "" when no heading has a marked word.
std::string_view bestHeading(const std::vector<std::string>& snippets);

}  // namespace tessary::web::views
