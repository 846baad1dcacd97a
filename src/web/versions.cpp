// Versions: the stable address of a page's newest release, the version switcher and banner of
// the read page, the comparison of a page between two versions and the changes between two
// versions.
#include <optional>
#include <string>

#include "docs/render.h"
#include "docs/versions.h"
#include "services/errors.h"
#include "services/indexer.h"
#include "services/versions.h"
#include "web/context.h"
#include "web/handlers.h"
#include "web/util.h"
#include "web/views/layout.h"
#include "web/views/read.h"
#include "web/views/versions.h"

namespace tessary::web {

// The 404 answer used below for missing pages and for versions outside the reader's scope.
void Handlers::notFound(http::ResponseWriter& w, const http::Request& r) {
  const views::Frame f = frame(r, "Not found", "docs");
  renderStatus(w, r, 404, [&](views::Html& out) { return views::NotFoundPage(out, f); });
}

void Handlers::redirectLatest(http::ResponseWriter& w, http::Request& r, const std::string& product,
                              const std::string& slug) {
  // When Narrow yields no catalog, or Latest finds no target, the answer is 404.
  const auto catalog = scopeFromContext(r).Narrow(Indexer->Catalog());
  std::optional<docs::PageLink> to;
  if (catalog) {
    to = docs::Latest(*catalog, product, slug, [&](std::string_view version, std::string_view s) {
      return Versions->Exists(product, version, s);
    });
  }
  if (!to) return notFound(w, r);
  std::string url = docs::ReadPath(product, to->Version, to->Slug);
  if (!r.RawQuery().empty()) url += "?" + r.RawQuery();  // the words to mark go along
  // The target moves whenever a newer release appears, so the redirect is not cached and uses the
  // temporary 302.
  w.Header().Set("Cache-Control", "no-store");
  http::Redirect(w, r, url, 302);
}

void Handlers::versionsOf(const http::Request& r, views::ReadView& v,
                          std::string& canonical) const {
  const services::Page& p = v.Page;
  // The canonical link starts as this page's own address and changes below only for a kSame match.
  canonical = docs::ReadPath(p.Product, p.Version, p.Slug);
  // A guest is offered only the versions of their scope.
  const auto catalog = scopeFromContext(r).Narrow(Indexer->Catalog());
  if (!catalog) return;
  const docs::PageExists exists = [&](std::string_view version, std::string_view slug) {
    return Versions->Exists(p.Product, version, slug);
  };
  // A version named "latest" is read as any other; the stable address is then that version's.
  const bool realLatest = catalog->HasVersion(p.Product, docs::kLatest);
  // With a real version named "latest", LatestPath would read that version instead of redirecting,
  // so its concrete read path is used; otherwise the stable latest address is offered.
  const auto latestURL = [&](const docs::PageLink& to) {
    return realLatest ? docs::ReadPath(p.Product, to.Version, to.Slug)
                      : docs::LatestPath(p.Product, p.Slug);
  };
  const std::optional<docs::PageLink> latest = docs::Latest(*catalog, p.Product, p.Slug, exists);
  // Only a match of kind kSame moves the canonical link; any other kind leaves the page's own
  // address.
  if (latest && latest->How == docs::Found::kSame) {
    canonical = docs::ReadPath(p.Product, latest->Version, p.Slug);
  }

  for (const docs::SwitchEntry& e :
       docs::Switcher(*catalog, p.Product, p.Version, p.Slug, exists)) {
    views::VersionChoice c;
    c.Name = e.Version->Name;
    c.Label = e.Version->Label;
    c.Status = e.Version->Status;
    c.Current = e.Current;
    c.Newest = e.Newest;
    if (e.Link) {
      c.How = e.Link->How;
      c.URL = docs::ReadPath(p.Product, e.Link->Version, e.Link->Slug);
      // The newest entry, when it is not the version being read and points at the same page Latest
      // found, links through latestURL so readers get the stable address.
      if (e.Newest && !e.Current && latest && latest->Version == e.Link->Version &&
          latest->Slug == e.Link->Slug) {
        c.URL = latestURL(*latest);
      }
    }
    // The current entry gets no comparison link. Reading 1.9, the 2.0-beta choice compares 1.9 to
    // 2.0-beta and the 1.0 choice compares 1.0 to 1.9.
    if (!e.Current) {
      // Always from the older version to the newer one.
      c.CompareURL = docs::CompareVersions(c.Name, p.Version) > 0
                         ? docs::DiffPath(p.Product, p.Version, c.Name, p.Slug)
                         : docs::DiffPath(p.Product, c.Name, p.Version, p.Slug);
    }
    v.Versions.push_back(std::move(c));
  }

  const docs::Version* cur = catalog->FindVersion(p.Product, p.Version);
  const docs::Version* newest = catalog->Newest(p.Product);
  // Without the current or the newest version in the narrowed catalog there is no banner.
  if (cur == nullptr || newest == nullptr) return;
  views::VersionNotice n;
  // Pre-release and end-of-life status take precedence over age; a version that is neither and not
  // older than the newest gets no banner.
  if (cur->Status == docs::VersionStatus::kPreRelease) {
    n.What = views::VersionNotice::Kind::kPreRelease;
  } else if (cur->Status == docs::VersionStatus::kEndOfLife) {
    n.What = views::VersionNotice::Kind::kEndOfLife;
  } else if (docs::CompareVersions(cur->Name, newest->Name) < 0) {
    n.What = views::VersionNotice::Kind::kOlder;
  } else {
    return;
  }
  n.Product = p.Product;
  n.Version = cur->Name;
  n.Label = cur->Label;
  // When the version being read is itself the newest, the banner names no newer version and
  // carries no link.
  if (newest != cur) {
    n.Newest = newest->Name;
    // Latest's target is preferred when it lies in another version; when it is the current version
    // or missing, the nearest page inside the newest version is used instead.
    if (latest && latest->Version != cur->Name) {
      n.Target = latest->Version;
      n.How = latest->How;
      n.URL = latestURL(*latest);
    } else if (auto near = docs::Nearest(*newest, p.Slug, exists)) {
      n.Target = near->Version;
      n.How = near->How;
      n.URL = docs::ReadPath(p.Product, near->Version, near->Slug);
    }
  }
  v.Notice = std::move(n);
}

void Handlers::HandleDiff(http::ResponseWriter& w, http::Request& r) {
  // requireLogin returns null for a reader who is not signed in, and the handler stops there.
  if (requireLogin(w, r) == nullptr) return;
  const services::AccessScope& scope = scopeFromContext(r);
  // Both ends must be inside the reader's scope; a version outside it gets the same 404 as one
  // that does not exist.
  if (!scope.Allows(r.PathValue("product"), r.PathValue("from")) ||
      !scope.Allows(r.PathValue("product"), r.PathValue("to"))) {
    return notFound(w, r);
  }
  auto cmp = Versions->Compare(r.PathValue("product"), r.PathValue("from"), r.PathValue("to"),
                               r.PathValue("slug"));
  if (!cmp) {
    // Only ErrNotFound becomes 404; any other failure is logged and answered with 500.
    if (cmp.error().Is(services::ErrNotFound)) return notFound(w, r);
    return serverError(w, r, "failed to compare page", cmp.error());
  }
  const views::Frame f = frame(r, "Compare " + cmp->Title, "docs");
  renderStatus(w, r, 200, [&](views::Html& out) {
    return views::Layout(out, f, [&](views::Html& o) { return views::DiffPage(o, *cmp); });
  });
}

void Handlers::HandleChanges(http::ResponseWriter& w, http::Request& r) {
  if (requireLogin(w, r) == nullptr) return;
  const services::AccessScope& scope = scopeFromContext(r);
  // The same scope check as HandleDiff, applied to both ends of the range.
  if (!scope.Allows(r.PathValue("product"), r.PathValue("from")) ||
      !scope.Allows(r.PathValue("product"), r.PathValue("to"))) {
    return notFound(w, r);
  }
  auto changes = Versions->Changes(r.PathValue("product"), r.PathValue("from"), r.PathValue("to"));
  if (!changes) {
    if (changes.error().Is(services::ErrNotFound)) return notFound(w, r);
    return serverError(w, r, "failed to compare versions", changes.error());
  }
  const views::Frame f =
      frame(r, "Changes in " + changes->Product + " from " + changes->From + " to " + changes->To,
            "docs");
  renderStatus(w, r, 200, [&](views::Html& out) {
    return views::Layout(out, f, [&](views::Html& o) { return views::ChangesPage(o, *changes); });
  });
}

}  // namespace tessary::web
