// The read page and the assets rendered pages link to.
#include <string>

#include "core/unicode.h"
#include "docs/highlight.h"
#include "docs/versions.h"
#include "http/serve_content.h"
#include "search/index.h"
#include "search/matcher.h"
#include "services/errors.h"
#include "services/indexer.h"
#include "services/pages.h"
#include "services/search_log.h"
#include "web/context.h"
#include "web/handlers.h"
#include "web/util.h"
#include "web/views/layout.h"
#include "web/views/read.h"

namespace tessary::web {
namespace {

// Cap on the code points of the "hl" search text kept for marking; a longer text is cut before it
// reaches the matcher.
constexpr size_t kMaxHighlightCodePoints = 200;
// Cap passed to HighlightHTML on the number of marks it places in one page.
constexpr int kMaxMarks = 500;

// The titles of the previous and next pages: from the page's book, by slug.
std::pair<std::string, std::string> neighbourTitles(const docs::Catalog* catalog,
                                                    const services::Page& p) {
  // A page with no neighbours needs no catalog lookup.
  if (p.Prev.empty() && p.Next.empty()) return {"", ""};
  // The slugs are the fallback titles, so with no catalog, no book or no matching item the slug
  // itself is shown.
  std::pair<std::string, std::string> titles{p.Prev, p.Next};
  const docs::Book* book = catalog ? catalog->Book(p.Product, p.Version, p.Book) : nullptr;
  if (book == nullptr) return titles;
  // Because of the else-if, an item whose slug matches Prev is never also checked against Next.
  for (const auto& item : book->Items) {
    if (item.Slug == p.Prev) {
      titles.first = item.Title;
    } else if (item.Slug == p.Next) {
      titles.second = item.Title;
    }
  }
  return titles;
}

}  // namespace

void Handlers::HandleRead(http::ResponseWriter& w, http::Request& r) {
  if (requireLogin(w, r) == nullptr) return;
  const std::string product = r.PathValue("product");
  const std::string version = r.PathValue("version");
  const std::string slug = r.PathValue("slug");
  // The "latest" alias is looked up in the catalog narrowed to the reader's scope; if that catalog
  // lacks it for this product, the reader is redirected instead of served.
  if (version == docs::kLatest) {
    const auto catalog = scopeFromContext(r).Narrow(Indexer->Catalog());
    if (!catalog || !catalog->HasVersion(product, version)) {
      return redirectLatest(w, r, product, slug);
    }
  }

  // A page outside a guest's scope is not found, exactly as a missing one.
  auto page = scopeFromContext(r).Allows(product, version)
                  ? Pages->Get(product, version, slug)
                  : Result<services::Page>(Fail(services::ErrNotFound));
  // Only not-found gets the 404 page; any other load failure is a server error.
  if (!page) {
    if (page.error().Is(services::ErrNotFound)) {
      const views::Frame f = frame(r, "Not found", "docs");
      return renderStatus(w, r, 404, [&](views::Html& out) { return views::NotFoundPage(out, f); });
    }
    return serverError(w, r, "failed to load page", page.error());
  }

  // A hit opened from a search (its "hl" is the search text) counts for that search.
  if (SearchLog != nullptr) {
    // The raw query value is logged; the text used for marking below is the cleaned and cut one.
    if (std::string hl = r.Query().Get("hl"); !hl.empty()) SearchLog->Opened(hl);
  }

  views::ReadView v;
  v.Page = std::move(*page);
  // The full catalog, not narrowed by scope; the scope check above has already let this page
  // through.
  const auto catalog = Indexer->Catalog();
  if (!v.Page.Book.empty() && catalog) {
    v.Nav = catalog->Nav(v.Page.Product, v.Page.Version, v.Page.Book, v.Page.Slug);
  }
  std::tie(v.PrevTitle, v.NextTitle) = neighbourTitles(catalog.get(), v.Page);
  // Headings come from the page HTML before any marks are inserted.
  const std::vector<views::PageHeading> headings = views::PageHeadings(v.Page.HTML);
  v.TitleInText = views::RepeatsTitle(headings, v.Page.Title);
  v.Outline = views::PageOutline(headings, v.Page.Title);

  // Mark the words of the search the reader came from.
  v.SearchText = firstCodePoints(core::TrimSpace(core::ToValidUTF8(r.Query().Get("hl"))),
                                 kMaxHighlightCodePoints);
  if (!v.SearchText.empty()) {
    search::Matcher matcher = Index->Matcher(v.SearchText);
    if (!matcher.Empty()) {
      // Exact word matches are tried first; approximate matching runs only when no exact match was
      // marked.
      auto marked = docs::HighlightHTML(
          v.Page.HTML, [&](std::string_view word) { return matcher.Exact(word); }, kMaxMarks);
      if (marked.Count == 0) {
        marked = docs::HighlightHTML(
            v.Page.HTML, [&](std::string_view word) { return matcher.Approx(word); }, kMaxMarks);
      }
      // The page HTML is replaced only when at least one mark was placed, so an empty result
      // leaves it untouched.
      if (marked.Count > 0) {
        v.Marks = marked.Count;
        v.Page.HTML = std::move(marked.HTML);
      }
    }
  }
  // Runs on the final HTML, marked or not.
  v.Page.HTML = views::FocusableScrollers(v.Page.HTML);

  views::Frame f = frame(r, v.Page.Title, "docs");
  f.SkipTo = "page-text";
  versionsOf(r, v, f.Canonical);
  renderStatus(w, r, 200, [&](views::Html& out) {
    return views::Layout(out, f, [&](views::Html& o) { return views::ReadPage(o, v); });
  });
}

void Handlers::HandleAsset(http::ResponseWriter& w, http::Request& r) {
  if (requireLogin(w, r) == nullptr) return;
  // An asset outside the reader's scope gets the same 404 text as a missing one.
  if (!scopeFromContext(r).Allows(r.PathValue("product"), r.PathValue("version"))) {
    return http::Error(w, "404 page not found", 404);
  }
  auto asset =
      Library->OpenAsset(r.PathValue("product"), r.PathValue("version"), r.PathValue("path"));
  if (!asset) return http::Error(w, "404 page not found", 404);
  // The content reads from the asset's descriptor, so `asset` must stay alive until ServeContent
  // returns.
  auto content = http::FileContent::FromFd(asset->File.fd());
  if (!content) return http::Error(w, "404 page not found", 404);
  http::HeaderMap& h = w.Header();
  h.Set("Content-Type", asset->ContentType);
  h.Set("X-Content-Type-Options", "nosniff");
  // The sandbox directive and default-src 'none' keep a served document from loading anything or
  // running script; only inline styles are allowed.
  h.Set("Content-Security-Policy", "sandbox; default-src 'none'; style-src 'unsafe-inline'");
  // "private" keeps shared caches from storing an answer that depends on who is logged in.
  h.Set("Cache-Control", "private, max-age=3600");
  http::ServeContent(w, r, r.PathValue("path"), asset->ModTime, *content);
  // The file closes with `asset`.
}

}  // namespace tessary::web
