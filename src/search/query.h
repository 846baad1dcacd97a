// The search request and its answer, shared by the website and the API.
//
// `Index::Search` (index.h) answers a `Query` with one page of hits, the product and version
// facets over all matches, whether the hits come from loose matching, and a spelling suggestion.
// These are plain values, safe to copy between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tessary::search {

// The pages a search may find at most: those of the listed products (any version) and of the
// listed versions ("product/version"). An empty Scope finds nothing.
struct Scope {
  std::vector<std::string> Products;
  std::vector<std::string> Versions;

  bool operator==(const Scope&) const = default;
};
class Synonyms;

struct Query {
  std::string Text;     // the search text as typed
  std::string Product;  // filters; empty means none (a Version without Product is ignored)
  std::string Version;
  std::string Book;
  int64_t Limit = 0;   // hits per page: 0 or less means 20, at most 100
  int64_t Offset = 0;  // hits to skip; negative means 0
  // Set, and no Version filter: the versions of one page (product and slug) are one hit, shown
  // from the matching version of the highest rank (the caller's preference, such as the newest
  // release), the others listed in Hit::OtherVersions; Limit and Offset count pages. Total and
  // the facets still count every matching document.
  std::function<int64_t(std::string_view product, std::string_view version)> Rank;
  // Absent: every page. Present: only pages within it count, for the hits, the totals, the
  // facets and the spelling suggestion (which then names only words found within it).
  std::optional<Scope> Within;
  // The word groups that mean the same, expanded when the query is built (synonyms.h); null or
  // empty for none.
  std::shared_ptr<const Synonyms> WithSynonyms;
};

struct FacetCount {
  std::string Term;   // JSON "term"
  int64_t Count = 0;  // JSON "count"

  bool operator==(const FacetCount&) const = default;
};

struct Hit {
  std::string Key;  // "product/version/slug"
  std::string Product;
  std::string Version;
  std::string Book;
  std::string Slug;
  std::string Title;
  // Highlighted fragments: HTML-escaped text of up to 200 characters with every matched word in
  // <mark>...</mark>, "…" where the fragment is cut from its field.
  std::string TitleHTML;
  double Score = 0;
  std::vector<std::string> Snippets;         // from the body (at most one)
  std::vector<std::string> HeadingSnippets;  // from the headings (at most one)
  // Grouped results (Query::Rank): the other versions of the page that match, by rank.
  std::vector<std::string> OtherVersions;
};

struct Result {
  uint64_t Total = 0;                // matching documents
  bool Grouped = false;              // one hit per page across versions (Query::Rank)
  uint64_t Pages = 0;                // grouped: the matching pages, which Offset pages through
  std::vector<Hit> Hits;             // the requested page, best first
  std::vector<FacetCount> Products;  // highest count first, then by term
  std::vector<FacetCount> Versions;  // terms "product/version"
  bool Fuzzy = false;                // nothing matched exactly; these hits come from loose matching
  // No page has every word, even loosely: these hits have some of the words, those with the most
  // (and the rarest) first.
  bool Partial = false;
  std::string Suggestion;  // a corrected search text, or empty
  std::chrono::nanoseconds Took{0};
};

// The outcome label of a search: "unavailable" (the error is ErrIndexUnavailable), "error" (any
// other error), "none" (no match), "approximate" (Fuzzy or Partial) or "hits".
std::string_view Outcome(const core::Error* err, const Result& res);
std::string_view Outcome(const core::Result<Result>& res);

}  // namespace tessary::search
