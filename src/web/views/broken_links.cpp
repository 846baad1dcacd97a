/*
 * Renders the broken-link report panel from a BrokenLinkReport. With no finished run it shows only
 * a hint. Otherwise it gives a status line naming the run and, when links are broken, count tables
 * per version, by target and by page, the by-target and by-page tables each capped at 50 rows,
 * then the listed links with previous and next links. pageLink builds paging links that make htmx
 * replace section#links-panel, so paging stays in place; readLink links each page to its reader.
 * runWhen comes from the index page views.
 */
#include "web/views/broken_links.h"

#include <fmt/format.h>

#include "docs/render.h"
#include "web/views/admin_index.h"

namespace tessary::web::views {
namespace {

// At most this many rows in each count table.
constexpr size_t kMaxCountRows = 50;

// Page 1 uses the bare address, so the first page has a single address; page 3 gives
// "/admin/links?page=3".
void pageLink(Html& out, int64_t page, std::string_view label) {
  const std::string url = page > 1 ? fmt::format("/admin/links?page={}", page) : "/admin/links";
  out.Element("a",
              {{"href", url},
               {"hx-get", url},
               {"hx-target", "#links-panel"},
               {"hx-swap", "outerHTML"},
               {"class", "btn secondary"}},
              label);
}

// The link text is the slug itself, and the address is docs::ReadPath passed through SafeURL.
void readLink(Html& out, const std::string& product, const std::string& version,
              const std::string& slug) {
  out.Element("a", {{"href", SafeURL(docs::ReadPath(product, version, slug))}}, slug);
}

}  // namespace

Result<void> BrokenLinksPanel(Html& out, const BrokenLinksView& view) {
  if (auto err = out.Check()) return Fail(*err);
  const services::BrokenLinkReport& rep = view.Report;
  AdminPanelStart(out, "links-panel", "Broken links",
                  "Links and images of the pages that lead to no page or asset of their version, "
                  "as the newest finished index run found them. A page whose link is fixed drops "
                  "out at the next run.");
  // With no finished run, the panel is closed at once and success is returned, so the caller still
  // gets a complete section.
  if (!rep.Run) {
    out.Element("p", {{"class", "hint"}}, "No index run has finished yet.");
    AdminPanelEnd(out);
    return {};
  }
  // The noun follows the total: a total of 1 reads "1 broken link", any other total "links".
  out.Element("p", {{"role", "status"}},
              fmt::format("{} broken {} found by run {} of {}.", rep.Total,
                          rep.Total == 1 ? "link" : "links", rep.Run->ID, runWhen(*rep.Run)));
  // A report with no broken links ends after the status line, with no empty tables.
  if (rep.Total == 0) {
    AdminPanelEnd(out);
    return {};
  }
  out.Element("h2", {}, "Per version");
  AdminTableStart(out, "Broken links per version", {"Product", "Version", "Pages", "Links"});
  for (const auto& v : rep.Versions) {
    out.Open("tr");
    out.Element("td", {}, v.Product);
    out.Element("td", {}, v.Version);
    out.Element("td", {{"class", "mono"}}, std::to_string(v.Pages));
    out.Element("td", {{"class", "mono"}}, std::to_string(v.Links));
    out.Element("td", {}, "");
    out.Close("tr");
  }
  AdminTableEnd(out);

  out.Element("h2", {}, "By target");
  AdminTableStart(out, "Broken links by target", {"Target", "Version", "Links"});
  // Only the first kMaxCountRows entries are shown; the full list below is paged instead.
  for (size_t i = 0; i < rep.ByTarget.size() && i < kMaxCountRows; ++i) {
    const auto& c = rep.ByTarget[i];
    out.Open("tr");
    // A target with an empty name is shown as "(outside its version)".
    out.Element("td", {{"class", "mono"}}, c.Name.empty() ? "(outside its version)" : c.Name);
    out.Element("td", {}, c.Product + " " + c.Version);
    out.Element("td", {{"class", "mono"}}, std::to_string(c.Links));
    out.Element("td", {}, "");
    out.Close("tr");
  }
  AdminTableEnd(out);

  out.Element("h2", {}, "By page");
  AdminTableStart(out, "Broken links by page", {"Page", "Version", "Links"});
  for (size_t i = 0; i < rep.ByPage.size() && i < kMaxCountRows; ++i) {
    const auto& c = rep.ByPage[i];
    out.Open("tr");
    out.Open("td");
    readLink(out, c.Product, c.Version, c.Name);
    out.Close("td");
    out.Element("td", {}, c.Product + " " + c.Version);
    out.Element("td", {{"class", "mono"}}, std::to_string(c.Links));
    out.Element("td", {}, "");
    out.Close("tr");
  }
  AdminTableEnd(out);

  out.Element("h2", {}, "Every broken link");
  AdminTableStart(out, "Every broken link", {"Page", "Text", "Target", "Problem"});
  for (const services::BrokenLink& l : rep.Links) {
    out.Open("tr");
    out.Open("td");
    readLink(out, l.Product, l.Version, l.Page);
    out.Element("div", {{"class", "hint"}}, l.Product + " " + l.Version);
    out.Close("td");
    out.Element("td", {}, l.Text);
    out.Element("td", {{"class", "mono"}}, l.Target);
    out.Element("td", {}, l.Message);
    out.Element("td", {}, "");
    out.Close("tr");
    out.Raw("\n");
  }
  AdminTableEnd(out);
  // More links exist when the offset plus the links shown is still below the total. Offset 100
  // with 100 links and total 250 gives 200 < 250, so there is a next page; offset 200 with 50
  // links gives 250, so there is none.
  const bool more = rep.Offset + static_cast<int64_t>(rep.Links.size()) < rep.Total;
  // The row appears only if there is a previous or a next page; the space keeps the two buttons
  // apart when both show.
  if (view.Page > 1 || more) {
    out.Open("div", {{"class", "row"}});
    if (view.Page > 1) pageLink(out, view.Page - 1, "Previous page");
    if (more) {
      out.Text(" ");
      pageLink(out, view.Page + 1, "Next page");
    }
    out.Close("div");
  }
  AdminPanelEnd(out);
  return {};
}

}  // namespace tessary::web::views
