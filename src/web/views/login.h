// The login page: a complete document of its own (not the site frame), with the OpenID Connect
// button, the mock provider's fixture users, the logged-out notice and the guest-code link.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "auth/mock.h"
#include "core/error.h"
#include "web/views/html_writer.h"
#include "web/views/layout.h"

namespace tessary::web::views {

// What the login page shows.
struct LoginView {
  std::vector<auth::MockUser> Users;  // the mock fixture users in file order; empty without mock
  bool OIDC = false;                  // the OpenID Connect provider is active
  std::string Next;                   // the local path to return to after login
  bool LoggedOut = false;             // show the logged-out notice
};

// A complete document of its own (not the site frame) with one card: the title `title` + " ·
// tessary", the stylesheet, and a window headed `heading` around `body`. The login and
// access-code pages.
Result<void> CardPage(Html& out, std::string_view title, std::string_view heading,
                      const Content& body);

// The hint line under a card's form that links to the other way in: `lead`, then a link to
// `href` reading `link`, then a full stop ("No account? Enter an access code.").
void CardHint(Html& out, std::string_view lead, std::string_view href, std::string_view link);

// Writes the whole login document. Fails only when the render was cancelled.
Result<void> LoginPage(Html& out, const LoginView& view);

// The card shown to a person the identity provider signed in without any recognized group: the
// refusal, whom to ask, and the ways on (another account, an access code).
Result<void> NoRolePage(Html& out);

}  // namespace tessary::web::views
