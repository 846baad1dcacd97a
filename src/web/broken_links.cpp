// The administrators' broken-link report.
#include <algorithm>

#include "services/index_report.h"
#include "web/handlers.h"
#include "web/util.h"
#include "web/views/broken_links.h"

namespace tessary::web {

void Handlers::HandleAdminBrokenLinks(http::ResponseWriter& w, http::Request& r) {
  if (requireAdminPartial(w, r) == nullptr) return;
  // Without the report service the page does not exist, so the answer is 404.
  if (Reports == nullptr) return refuseRequest(w, r, 404, "not found");
  // The cap of 1,000,000 keeps the offset (page − 1) × page size small. Page 3, for example, skips
  // the rows of the first two pages.
  const int64_t page = std::min<int64_t>(positiveOr(r.Query().Get("page"), 1), 1'000'000);
  auto rep = Reports->BrokenLinks(r.Context(), views::kBrokenLinksPageSize,
                                  (page - 1) * views::kBrokenLinksPageSize);
  if (!rep) return failRequest(w, r, "failed to load broken links", rep.error());
  const views::BrokenLinksView view{std::move(*rep), page};
  w.Header().Add("Vary", "HX-Request, HX-History-Restore-Request");
  if (isPartial(r)) {
    return renderStatus(w, r, 200,
                        [&](views::Html& out) { return views::BrokenLinksPanel(out, view); });
  }
  const views::Frame f = frame(r, "Broken links", "admin-links");
  renderStatus(w, r, 200, [&](views::Html& out) {
    return views::Layout(out, f, [&](views::Html& o) { return views::BrokenLinksPanel(o, view); });
  });
}

}  // namespace tessary::web
