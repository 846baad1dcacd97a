// The access-code page guests enter with, and the administrators' guest-code panel and page.
//
// Dates on these pages are UTC throughout, and the panel says so: a code's expiry is a UTC
// instant and the date field picks a UTC day.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/timefmt.h"
#include "docs/catalog.h"
#include "services/guests.h"
#include "web/views/html_writer.h"
#include "web/views/layout.h"

namespace tessary::web::views {

// What the access-code page shows.
struct GuestPageView {
  std::string Message;  // a warning above the form; "" for none
  std::string Next;     // the local path to return to after entering
  std::string Code;     // filled into the code field (from a shared link); "" leaves it empty
};

// The access-code page: a complete document of its own (not the site frame).
Result<void> GuestPage(Html& out, const GuestPageView& view);

// What the guest panel shows.
struct GuestsPanelView {
  std::vector<services::GuestCode> Codes;  // newest first
  std::string Origin;  // the origin redeem links start with ("https://docs.example.com")
  core::Time Now;      // decides which codes are active and the earliest expiry day
  // The latest redemptions of each code that has any, by code id.
  std::map<int64_t, std::vector<services::GuestCodeUse>> UseLog;
  // The products and versions the scope of a new code may name.
  std::vector<docs::Product> Catalog;
  // What the creation form holds: after a refused creation the administrator's input, so that
  // nothing typed is lost.
  std::string Label;
  std::string ExpiresAt;
  bool Never = false;
  std::vector<std::string> Scope;  // the ticked scope values
  std::string MaxUses;
  // Why the creation was refused, beside the field it concerns or under the form; empty
  // otherwise.
  std::string ScopeError;
  std::string MaxUsesError;
  std::string Error;
};

// "active", "used-up", "expired" or "revoked".
std::string_view guestStatus(const services::GuestCode& code, core::Time now);
// "never", or "through " and the last day the code is valid, UTC ("YYYY-MM-DD").
std::string guestExpiry(const services::GuestCode& code);

// The status badge of a code.
Result<void> GuestStatusBadge(Html& out, std::string_view status);

// The panel that partial updates replace: section#guest-panel with the codes and the creation
// form.
Result<void> GuestsPanel(Html& out, const GuestsPanelView& view);
// The panel followed, when `severity` is not empty, by a toast.
Result<void> GuestsPanelWithToast(Html& out, const GuestsPanelView& view, std::string_view severity,
                                  std::string_view text);

// The guest-code page: the frame (key "admin-guests") around the panel.
Result<void> AdminGuestsPage(Html& out, const Frame& frame, const GuestsPanelView& view);

}  // namespace tessary::web::views
