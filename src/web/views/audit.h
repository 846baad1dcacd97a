// The administrators' audit log page: every administrative change, newest first, filtered by
// action and by person, a page of entries at a time.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/error.h"
#include "services/audit.h"
#include "web/views/html_writer.h"
#include "web/views/layout.h"

namespace tessary::web::views {

struct AuditPanelView {
  std::vector<services::AuditEntry> Entries;  // newest first
  bool More = false;                          // older entries match too
  // The filters chosen ("" for all) and what they offer.
  std::string Action;
  std::string Person;
  std::vector<std::string> Actions;
  std::vector<services::AuditPerson> People;
  std::chrono::nanoseconds Retention{0};
};

// The address of the page with these filters and, when not 0, entries older than `before`.
std::string AuditURL(std::string_view action, std::string_view person, int64_t before);

// The panel that the filters replace: section#audit-panel.
Result<void> AuditPanel(Html& out, const AuditPanelView& view);
// The audit page: the frame (key "admin-audit") around the panel.
Result<void> AdminAuditPage(Html& out, const Frame& frame, const AuditPanelView& view);

}  // namespace tessary::web::views
