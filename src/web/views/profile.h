// The profile page: the profile form that saves itself, and for administrators the personal
// access tokens section (list, mint, revoke) and the panel that shows a new token once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/timefmt.h"
#include "services/tokens.h"
#include "services/users.h"
#include "web/views/html_writer.h"

namespace tessary::web::views {

// What the profile form says beside its fields ("" for a field without complaint).
struct ProfileMessages {
  std::string DisplayName;
  std::string Email;
  bool Any() const { return !DisplayName.empty() || !Email.empty(); }
};

// The tokens section's data. Dates are UTC days, "YYYY-MM-DD".
struct TokensView {
  std::vector<services::Token> Tokens;  // newest first
  core::Time Now{};
  std::string MinDate;  // the earliest day the expiry field offers
  std::string MaxDate;  // the latest day a token may run through
  std::string Message;  // why the last mint was refused, "" for none
};

// The profile card: title with the role badge, and the form that sends itself one second after
// the last edit and at every change, answering into #form-save-status.
Result<void> ProfileFormFragment(Html& out, bool admin, const services::User& user);

// The field messages as out-of-band replacements of the empty ones the form carries, and the
// form's record of which fields were flagged (so that a later save clears them).
Result<void> ProfileFieldMessages(Html& out, const ProfileMessages& messages);

// section#token-section: the token list, and the form that mints a new one.
Result<void> TokensSection(Html& out, const TokensView& view);

// "⊘ Revoked", "⏳ Expired" or "Active".
Result<void> TokenStatusBadge(Html& out, const services::Token& token, core::Time now);

// The panel that replaces the tokens section after minting and shows the raw token once.
Result<void> TokenCreatedPanel(Html& out, std::string_view raw);

// The page's content: the profile card and, for an administrator, the tokens section.
Result<void> ProfilePage(Html& out, bool admin, const services::User& user,
                         const TokensView* tokens);

// A time in UTC as "YYYY-MM-DD HH:MM".
std::string utcMinutes(core::Time t);

}  // namespace tessary::web::views
