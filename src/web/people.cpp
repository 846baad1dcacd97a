// The administrators' people page and its two actions.

#include <fmt/format.h>

#include "services/errors.h"
#include "services/people.h"
#include "web/context.h"
#include "web/handlers.h"
#include "web/util.h"
#include "web/views/people.h"

namespace tessary::web {

namespace {

// Only exactly one takes the singular; zero and negative counts take the plural, so 0 gives "0
// tokens".
std::string_view plural(int64_t n, std::string_view one, std::string_view many) {
  return n == 1 ? one : many;
}

}  // namespace

// requireAdmin answers a refused request itself and returns null, so the handler only returns. The
// page view pairs the people list with the signed-in administrator's Sub.
void Handlers::HandleAdminPeople(http::ResponseWriter& w, http::Request& r) {
  const auth::User* admin = requireAdmin(w, r);
  if (admin == nullptr) return;
  auto people = People->List(r.Context());
  if (!people) return serverError(w, r, "failed to load people", people.error());
  const views::PeoplePanelView view{std::move(*people), admin->Sub};
  const views::Frame f = frame(r, "People", "admin-people");
  renderStatus(w, r, 200, [&](views::Html& out) { return views::AdminPeoplePage(out, f, view); });
}

// The flag picks RevokeTokens or EndSessions, and either yields a count. The answer is the panel
// alone with a toast, not the whole page.
void Handlers::peopleAction(http::ResponseWriter& w, http::Request& r, bool tokens) {
  const auth::User* admin = requireAdminPartial(w, r);
  if (admin == nullptr) return;
  if (!r.ParseForm()) {
    return refuseRequest(w, r, 400, "bad form", "The form could not be read.", "danger");
  }
  const std::string user = r.FormValue("user");
  std::string_view severity = "info";
  std::string text;
  auto done = tokens ? People->RevokeTokens(r.Context(), user, actorOf(r, *admin))
                     : People->EndSessions(r.Context(), user, actorOf(r, *admin));
  if (!done) {
    // An unknown user is answered with a warning toast and a fresh panel; any other failure ends
    // the request.
    if (!done.error().Is(services::ErrNotFound)) {
      return failRequest(w, r,
                         tokens ? "failed to revoke the tokens" : "failed to end the sessions",
                         done.error());
    }
    severity = "warning";
    text = "There is no such person.";
  } else if (tokens) {
    // A count of 3 gives "3 tokens revoked."; a count of 1 gives "1 token revoked.".
    text = fmt::format("{} {} revoked.", *done, plural(*done, "token", "tokens"));
  } else {
    text = fmt::format("{} {} ended.", *done, plural(*done, "session", "sessions"));
  }
  // The list is loaded after the action so the panel shows its effect. A failure here still fails
  // the request even though the action went through.
  auto people = People->List(r.Context());
  if (!people) return failRequest(w, r, "failed to load people", people.error());
  const views::PeoplePanelView view{std::move(*people), admin->Sub};
  renderStatus(w, r, 200, [&](views::Html& out) {
    return views::PeoplePanelWithToast(out, view, severity, text);
  });
}

void Handlers::HandleAdminPeopleEndSessions(http::ResponseWriter& w, http::Request& r) {
  peopleAction(w, r, /*tokens=*/false);
}

void Handlers::HandleAdminPeopleRevokeTokens(http::ResponseWriter& w, http::Request& r) {
  peopleAction(w, r, /*tokens=*/true);
}

}  // namespace tessary::web
