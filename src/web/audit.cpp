// The administrators' audit log page.
#include <charconv>

#include "core/unicode.h"
#include "services/audit.h"
#include "web/handlers.h"
#include "web/util.h"
#include "web/views/audit.h"

namespace tessary::web {

namespace {

constexpr int64_t kAuditPageSize = 50;

}  // namespace

// Builds one page of audit entries filtered by the `action` and `person` query values and bounded
// by the `before` value, together with every action and person that the filters offer.
void Handlers::HandleAdminAudit(http::ResponseWriter& w, http::Request& r) {
  if (requireAdminPartial(w, r) == nullptr) return;
  const core::Values& query = r.Query();
  views::AuditPanelView view;
  // Invalid UTF-8 in the filters is repaired before the filters are used in the query and kept in
  // the view.
  view.Action = core::ToValidUTF8(query.Get("action"));
  view.Person = core::ToValidUTF8(query.Get("person"));
  view.Retention = Audit->Retention();
  int64_t before = 0;
  const std::string beforeText = query.Get("before");
  // `before` must be a whole number with nothing after it: an empty value, "12x" or a word all
  // fall back to 0.
  if (auto [end, ec] =
          std::from_chars(beforeText.data(), beforeText.data() + beforeText.size(), before);
      ec != std::errc() || end != beforeText.data() + beforeText.size()) {
    before = 0;  // not a number: from the newest
  }

  // One more than a page says whether older entries match too.
  auto entries = Audit->List(r.Context(), {.Action = view.Action,
                                           .ActorID = view.Person,
                                           .BeforeID = before,
                                           .Limit = kAuditPageSize + 1});
  if (!entries) return failRequest(w, r, "failed to load the audit log", entries.error());
  // With 51 rows back, More is true and the 51st row is cut; 50 or fewer rows means this is the
  // last page.
  view.More = static_cast<int64_t>(entries->size()) > kAuditPageSize;
  if (view.More) entries->resize(kAuditPageSize);
  view.Entries = std::move(*entries);
  // The filter lists load after the entries, and a failure in any of the three loads ends the
  // request with the same message.
  auto actions = Audit->Actions(r.Context());
  if (!actions) return failRequest(w, r, "failed to load the audit log", actions.error());
  view.Actions = std::move(*actions);
  auto people = Audit->People(r.Context());
  if (!people) return failRequest(w, r, "failed to load the audit log", people.error());
  view.People = std::move(*people);

  // Vary, because the same URL answers with either a panel or a whole page depending on these
  // headers.
  w.Header().Add("Vary", "HX-Request, HX-History-Restore-Request");
  if (isPartial(r)) {
    return renderStatus(w, r, 200, [&](views::Html& out) { return views::AuditPanel(out, view); });
  }
  const views::Frame f = frame(r, "Audit log", "admin-audit");
  renderStatus(w, r, 200, [&](views::Html& out) { return views::AdminAuditPage(out, f, view); });
}

}  // namespace tessary::web
