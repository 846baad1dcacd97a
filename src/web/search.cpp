// The search page and its result fragment.
#include <charconv>
#include <chrono>

#include "core/unicode.h"
#include "search/index.h"
#include "services/indexer.h"
#include "services/search.h"
#include "web/context.h"
#include "web/handlers.h"
#include "web/util.h"
#include "web/views/search.h"

namespace tessary::web {
namespace {

// A byte limit, not a code-point limit; queryText trims back to a character boundary.
constexpr size_t kMaxQueryBytes = 500;
// The deepest result page: its offset stays within the engine's 10,000.
constexpr int64_t kMaxPage = 10000 / views::kSearchPageSize + 1;

// The query: valid UTF-8, trimmed, cut to 500 bytes without splitting a character.
std::string queryText(std::string_view raw) {
  std::string q(core::TrimSpace(core::ToValidUTF8(raw)));
  if (q.size() > kMaxQueryBytes) {
    size_t cut = kMaxQueryBytes;
    while (cut > 0 && (static_cast<unsigned char>(q[cut]) & 0xC0) == 0x80) --cut;
    q.resize(cut);
  }
  return q;
}

// The page number: a decimal integer above 1, at most kMaxPage; anything else is 1.
int64_t pageNumber(std::string_view raw) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), n);
  // A positive number too large for int64 goes to the deepest page; an overflowing negative one
  // falls through to 1 below.
  if (ec == std::errc::result_out_of_range && !raw.empty() && raw[0] != '-') return kMaxPage;
  // Empty text, trailing characters ("2x"), zero and negatives all give page 1.
  if (ec != std::errc() || end != raw.data() + raw.size() || n <= 1) return 1;
  return std::min(n, kMaxPage);
}

}  // namespace

void Handlers::HandleSearch(http::ResponseWriter& w, http::Request& r) {
  if (requireLoginPartial(w, r) == nullptr) return;
  const core::Values& query = r.Query();
  views::SearchView v;
  v.Query = queryText(query.Get("q"));
  v.Product = query.Get("product");
  // A version without a product is ignored.
  v.Version = v.Product.empty() ? "" : query.Get("version");
  v.Book = query.Get("book");
  v.Page = pageNumber(query.Get("page"));

  // The book title is looked up only when product, version and book are all set and the scope
  // allows them, so a guest's filter shows no title from outside the scope.
  if (!v.Book.empty() && !v.Product.empty() && !v.Version.empty() &&
      scopeFromContext(r).Allows(v.Product, v.Version)) {
    if (auto catalog = Indexer->Catalog()) {
      if (const docs::Book* b = catalog->Book(v.Product, v.Version, v.Book)) v.BookTitle = b->Title;
    }
  }
  v.Building = Indexer->Running();

  if (!v.Query.empty()) {
    v.Searched = true;
    // The offset is counted from page 1: page 1 starts at 0, page 3 at twice the page size.
    auto res = services::Search(*Index, *Obs, "web",
                                {.Text = v.Query,
                                 .Product = v.Product,
                                 .Version = v.Version,
                                 .Book = v.Book,
                                 .Limit = views::kSearchPageSize,
                                 .Offset = views::kSearchPageSize * (v.Page - 1),
                                 .Rank = services::RankVersions(Indexer->Catalog()),
                                 .Within = scopeFromContext(r).SearchScope()},
                                {.Synonyms = Synonyms, .Log = SearchLog});
    if (!res) {
      // An unavailable index still renders the page, flagged Unavailable; any other error fails
      // the request.
      if (!res.error().Is(search::ErrIndexUnavailable)) {
        return failRequest(w, r, "search failed", res.error());
      }
      v.Unavailable = true;
    } else {
      v.Result = std::move(*res);
      if (auto catalog = Indexer->Catalog()) {
        for (const auto& h : v.Result.Hits) {
          if (h.Book.empty()) continue;
          if (const docs::Book* b = catalog->Book(h.Product, h.Version, h.Book)) {
            // Keyed as "product/version/book", the same triple the view looks up per hit.
            v.BookTitles[h.Product + "/" + h.Version + "/" + h.Book] = b->Title;
          }
        }
      }
    }
  }

  // The answer is a fragment or a whole page depending on these htmx headers, so caches must keep
  // them apart.
  w.Header().Add("Vary", "HX-Request, HX-History-Restore-Request");
  if (isPartial(r)) {
    // The results fragment is told whether the search form itself sent the request.
    const bool fromForm = r.Header("HX-Trigger") == views::kSearchFormID;
    return renderStatus(w, r, 200,
                        [&](views::Html& out) { return views::SearchResults(out, v, fromForm); });
  }
  const views::Frame f = frame(r, "Search", "search");
  renderStatus(w, r, 200, [&](views::Html& out) {
    return views::Layout(out, f, [&](views::Html& o) { return views::SearchPage(o, v); });
  });
}

}  // namespace tessary::web
