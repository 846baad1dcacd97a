/*
 * Writes the home page body into an Html writer. HomePage puts the search form, a query hint and
 * IndexNotice in a hero window, then one window per product. Each product's list gets one item per
 * version from the local version helper. Each public function checks the writer's context before
 * writing and returns a failure from SearchForm or IndexNotice unchanged. The search and read
 * links are built from product and version names and passed through SafeURL.
 */
#include "web/views/home.h"

#include <string>

#include "core/url.h"
#include "docs/render.h"
#include "docs/versions.h"
#include "web/views/search.h"
#include "web/views/versions.h"

namespace tessary::web::views {

Result<void> IndexNotice(Html& out, const services::IndexStatus& status) {
  if (auto err = out.Check()) return Fail(*err);
  if (status.Running) {
    out.Open("p", {{"class", "notice warning"}, {"role", "status"}});
    out.Element("span", {{"aria-hidden", "true"}}, "◐");
    std::string progress;
    // Progress appears only once a total is known: Processed 3 and Total 10 give " (3 of 10
    // documents)". With Total 0 the sentence has no parenthesis.
    if (status.Total > 0) {
      progress = " (" + std::to_string(status.Processed) + " of " + std::to_string(status.Total) +
                 " documents)";
    }
    out.Text(" The search index is being updated" + progress + ". Results may be incomplete.");
    out.Close("p");
  } else if (status.Documents == 0) {
    out.Open("p", {{"class", "notice warning"}, {"role", "status"}});
    out.Element("span", {{"aria-hidden", "true"}}, "⚠");
    out.Text(" Nothing is indexed yet, so search finds nothing.");
    out.Close("p");
  }
  return {};
}

namespace {

void version(Html& out, const docs::Product& p, const docs::Version& v) {
  out.Open("li");
  out.Open("div", {{"class", "version-head"}});
  out.Element("strong", {{"class", "mono"}}, VersionName(v.Name, v.Label));
  out.Text(" ");
  if (v.Status == docs::VersionStatus::kPreRelease) {
    out.Element("span", {{"class", "badge warning"}}, "pre-release");
    out.Text(" ");
  } else if (v.Status == docs::VersionStatus::kEndOfLife) {
    out.Element("span", {{"class", "badge danger"}}, "end of life");
    out.Text(" ");
  }
  // NewestOf is compared by address, which holds because HomePage passes each element of
  // p.Versions by reference. A product with a single version gets no badge.
  if (p.Versions.size() > 1 && docs::NewestOf(p) == &v) {
    out.Element("span", {{"class", "badge complete"}}, "newest");
    out.Text(" ");
  }
  // Both names are query-escaped, so a name containing & or spaces cannot split the parameters.
  const std::string search =
      "/search?product=" + core::QueryEscape(p.Name) + "&version=" + core::QueryEscape(v.Name);
  out.Element("a", {{"class", "link"}, {"href", SafeURL(search)}}, "Search this version");
  if (const docs::Version* prev = docs::PreviousOf(p, v.Name)) {
    out.Text(" · ");
    out.Element(
        "a", {{"class", "link"}, {"href", SafeURL(docs::ChangesPath(p.Name, prev->Name, v.Name))}},
        "Changes from " + prev->Name);
  }
  out.Close("div");
  if (v.Books.empty()) {
    out.Element("span", {{"class", "hint"}}, "No table of contents.");
  } else {
    out.Open("ul", {{"class", "book-list"}});
    for (const auto& b : v.Books) {
      const std::string first = b.FirstSlug();
      // A book whose FirstSlug is empty has no page to open, so it gets no entry at all. If every
      // book is like that, the list is left empty.
      if (first.empty()) continue;
      out.Open("li");
      out.Element("a", {{"href", SafeURL(docs::ReadPath(p.Name, v.Name, first))}}, b.Title);
      out.Text(" ");
      out.Element("span", {{"class", "hint"}},
                  std::to_string(b.Items.size()) + (b.Items.size() == 1 ? " page" : " pages"));
      out.Close("li");
    }
    out.Close("ul");
  }
  out.Close("li");
}

}  // namespace

Result<void> HomePage(Html& out, const services::IndexStatus& status,
                      const std::vector<docs::Product>& products) {
  if (auto err = out.Check()) return Fail(*err);
  out.Open("section", {{"class", "window hero"}});
  out.Open("div", {{"class", "window-title"}});
  out.Element("h1", {}, "Search the documentation");
  out.Close("div");
  out.Open("div", {{"class", "window-body"}});
  if (auto done = SearchForm(out, "", "", "", "", false); !done) return done;
  out.Element("p", {{"class", "hint"}},
              "Every word must match. Put words in \"quotes\" to find them as an exact phrase.");
  if (auto done = IndexNotice(out, status); !done) return done;
  out.Close("div");
  out.Close("section");
  out.Raw("\n");
  if (products.empty()) {
    out.Element("p", {{"class", "hint"}}, "No documentation found in the documentation directory.");
  }
  for (const auto& p : products) {
    // Checked again for each product, so that a cancelled render stops between product windows.
    if (auto err = out.Check()) return Fail(*err);
    out.Open("section", {{"class", "window product"}});
    out.Open("div", {{"class", "window-title"}});
    out.Element("h2", {}, p.Name);
    out.Close("div");
    out.Open("div", {{"class", "window-body"}});
    out.Open("ul", {{"class", "version-list"}});
    for (const auto& v : p.Versions) version(out, p, v);
    out.Close("ul");
    out.Close("div");
    out.Close("section");
    out.Raw("\n");
  }
  return {};
}

}  // namespace tessary::web::views
