// The profile page: the profile form's automatic save, and an administrator's personal access
// tokens (list, mint, revoke).
#include <charconv>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "core/strings.h"
#include "core/unicode.h"
#include "services/errors.h"
#include "services/tokens.h"
#include "services/users.h"
#include "web/handlers.h"
#include "web/util.h"
#include "web/views/layout.h"
#include "web/views/profile.h"

namespace tessary::web {
namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

constexpr size_t kMaxDisplayName = 100;  // code points
constexpr size_t kMaxEmail = 254;        // bytes, the longest address mail can carry

// Why a display name cannot be stored, or "" when it can: it must hold something besides
// white space, at most kMaxDisplayName characters, and no control or bidirectional-override
// characters.
std::string displayNameProblem(std::string_view name) {
  if (!core::ValidUTF8(name)) return "Use letters, digits, spaces and punctuation only.";
  if (core::TrimSpace(name).empty()) return "Enter a display name.";
  if (core::CodePointCount(name) > kMaxDisplayName) {
    return fmt::format("Use at most {} characters.", kMaxDisplayName);
  }
  if (!core::PlainText(name)) return "Use letters, digits, spaces and punctuation only.";
  return "";
}

bool isAlnum(char c) { return core::IsASCIIAlnum(c); }

// The address form browsers accept in an e-mail field: a local part of letters, digits and
// .!#$%&'*+/=?^_`{|}~- characters, "@", and dot-separated labels of letters, digits and inner
// hyphens, 1 to 63 long.
bool validEmail(std::string_view email) {
  if (email.size() > kMaxEmail) return false;
  const size_t at = email.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  constexpr std::string_view kLocalExtra = ".!#$%&'*+/=?^_`{|}~-";
  for (char c : email.substr(0, at)) {
    if (!isAlnum(c) && kLocalExtra.find(c) == std::string_view::npos) return false;
  }
  std::string_view domain = email.substr(at + 1);
  if (domain.empty()) return false;
  while (true) {
    const size_t dot = domain.find('.');
    const std::string_view label = domain.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (char c : label) {
      if (!isAlnum(c) && c != '-') return false;
    }
    if (dot == std::string_view::npos) return true;
    domain = domain.substr(dot + 1);
  }
}

// Why an e-mail address cannot be stored, or "": empty (no address) or a valid address.
std::string emailProblem(std::string_view email) {
  if (email.empty() || validEmail(email)) return "";
  return "Enter an address such as name@example.org, or leave the field empty.";
}

// A calendar day "YYYY-MM-DD", or nullopt.
std::optional<sys_days> parseDay(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto number = [&](size_t pos, size_t len) -> std::optional<int> {
    int n = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (!core::IsASCIIDigit(s[i])) return std::nullopt;
      n = n * 10 + (s[i] - '0');
    }
    return n;
  };
  auto y = number(0, 4), m = number(5, 2), d = number(8, 2);
  if (!y || !m || !d) return std::nullopt;
  const year_month_day ymd{std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*m)),
                           std::chrono::day(static_cast<unsigned>(*d))};
  if (!ymd.ok()) return std::nullopt;
  return sys_days(ymd);
}

std::string dayText(sys_days d) {
  const year_month_day ymd(d);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

// The last day a token may run through: its expiry, the midnight after it, must still be a time
// the store can read back.
sys_days lastTokenDay() { return std::chrono::floor<days>(core::kLatestTime) - days(1); }

// The tokens section's data for `owner`, with `message` shown under the mint form.
Result<views::TokensView> tokensView(services::TokenService& tokens, const core::Context& ctx,
                                     core::Time now, const std::string& owner,
                                     std::string message = "") {
  auto list = tokens.List(ctx, owner);
  if (!list) return Fail(list.error());
  return views::TokensView{.Tokens = std::move(*list),
                           .Now = now,
                           .MinDate = dayText(std::chrono::floor<days>(now) + days(1)),
                           .MaxDate = dayText(lastTokenDay()),
                           .Message = std::move(message)};
}

}  // namespace

void Handlers::HandleProfilePage(http::ResponseWriter& w, http::Request& r) {
  const auth::User* user = requireMember(w, r);
  if (user == nullptr) return;
  auto stored = Users->Get(r.Context(), user->Sub);
  if (!stored) return serverError(w, r, "failed to load profile", stored.error());
  const bool admin = user->IsAdmin();
  std::optional<views::TokensView> tokens;
  if (admin) {
    auto view = tokensView(*Tokens, r.Context(), Env->Now(), user->Sub);
    if (!view) return serverError(w, r, "failed to load tokens", view.error());
    tokens = std::move(*view);
  }
  const views::Frame f = frame(r, "Profile", "profile");
  renderStatus(w, r, 200, [&](views::Html& out) {
    return views::Layout(out, f, [&](views::Html& o) {
      return views::ProfilePage(o, admin, *stored, tokens ? &*tokens : nullptr);
    });
  });
}

void Handlers::HandleProfileUpdate(http::ResponseWriter& w, http::Request& r) {
  const auth::User* user = requireMemberPartial(w, r);
  if (user == nullptr) return;
  if (!r.ParseForm()) return refuseRequest(w, r, 400, "bad form");
  const std::string name = r.FormValue("displayName");
  const std::string email = r.FormValue("email");
  const views::ProfileMessages messages{.DisplayName = displayNameProblem(name),
                                        .Email = emailProblem(email)};
  // A field that fails its check keeps its stored value; the other one is still saved.
  auto update = Users->UpdateProfile(
      r.Context(), user->Sub,
      messages.Email.empty() ? std::optional<std::string>(email) : std::nullopt,
      messages.DisplayName.empty() ? std::optional<std::string>(name) : std::nullopt);
  if (!update) return failRequest(w, r, "failed to save profile", update.error());

  // Nothing changed and nothing to say, now or before: the page stays as it is.
  if (!update->Changed && !messages.Any() && r.FormValue("flagged").empty()) {
    setPageHeaders(w);
    w.WriteHeader(204);
    return;
  }
  std::optional<core::Time> saved;
  if (update->Changed) saved = Env->Now();
  renderStatus(w, r, 200, [&](views::Html& out) -> Result<void> {
    if (auto done = views::SettingsStatus(out, saved); !done) return done;
    return views::ProfileFieldMessages(out, messages);
  });
}

void Handlers::HandleProfileTokensList(http::ResponseWriter& w, http::Request& r) {
  const auth::User* user = requireAdminPartial(w, r);
  if (user == nullptr) return;
  auto view = tokensView(*Tokens, r.Context(), Env->Now(), user->Sub);
  if (!view) return failRequest(w, r, "failed to load tokens", view.error());
  renderStatus(w, r, 200, [&](views::Html& out) { return views::TokensSection(out, *view); });
}

void Handlers::HandleProfileTokenCreate(http::ResponseWriter& w, http::Request& r) {
  const auth::User* user = requireAdminPartial(w, r);
  if (user == nullptr) return;
  // A refused mint: the section again with the message under its form (the page keeps its
  // section); plain text for a request that did not come from the page.
  auto refuse = [&](std::string_view message) {
    if (!isPartial(r)) return http::Error(w, message, 400);
    auto view = tokensView(*Tokens, r.Context(), Env->Now(), user->Sub, std::string(message));
    if (!view) return failRequest(w, r, "failed to load tokens", view.error());
    renderStatus(w, r, 400, [&](views::Html& out) { return views::TokensSection(out, *view); });
  };
  if (!r.ParseForm()) return refuse("bad form");
  const auto day = parseDay(r.FormValue("expiresAt"));
  if (!day) return refuse("invalid expiration date");
  // The token lasts through the whole chosen day, UTC.
  const std::chrono::sys_seconds expiry = *day + days(1);
  const core::Time now = Env->Now();
  if (!(std::chrono::floor<std::chrono::seconds>(now) < expiry)) {
    return refuse("expiration date must be in the future");
  }
  if (*day > lastTokenDay()) {
    return refuse("expiration date must not be after " + dayText(lastTokenDay()));
  }
  // A form without the two fields (from before they existed) mints what it did then.
  const bool named = r.Form().Has("name");
  const std::string name = named ? r.FormValue("name") : "token";
  const std::string scope =
      r.Form().Has("scope") ? r.FormValue("scope") : std::string(services::kScopeAdmin);
  auto created = Tokens->Create(r.Context(), actorOf(r, *user), core::Time(expiry), name, scope);
  if (!created && created.error().Is(services::ErrInvalidInput)) {
    return refuse(invalidInputMessage(created.error()));
  }
  if (!created) return failRequest(w, r, "failed to create token", created.error());
  renderStatus(w, r, 200,
               [&](views::Html& out) { return views::TokenCreatedPanel(out, created->Text); });
}

void Handlers::HandleProfileTokenRevoke(http::ResponseWriter& w, http::Request& r) {
  const auth::User* user = requireAdminPartial(w, r);
  if (user == nullptr) return;
  const std::string raw = r.PathValue("id");
  int64_t id = 0;
  auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), id);
  if (raw.empty() || ec != std::errc() || end != raw.data() + raw.size()) {
    return refuseRequest(w, r, 404, "404 page not found");
  }
  if (auto done = Tokens->Revoke(r.Context(), id, actorOf(r, *user)); !done) {
    return failRequest(w, r, "failed to revoke token", done.error());
  }
  auto view = tokensView(*Tokens, r.Context(), Env->Now(), user->Sub);
  if (!view) return failRequest(w, r, "failed to load tokens", view.error());
  renderStatus(w, r, 200, [&](views::Html& out) { return views::TokensSection(out, *view); });
}

}  // namespace tessary::web
