// Register: the website's routes and the middleware each one passes, in one table used by the
// App and by every website test.
//
//   web::Handlers& h = **web::NewHandlers(deps);
//   web::Register(mux, h);       // before api::Register
//
// Every route passes SessionMiddleware (the signed-in user, if any). The pages and forms pass
// CSRFMiddleware as well: a state-changing request must come from the site's origin with the
// session's token. Three routes pass less, on purpose:
// - "POST /login/mock" and "POST /guest" start a session, so there is none to hold a token;
//   their handlers check the origin themselves.
// - "POST /logout" checks the origin only (OriginMiddleware): it must work with a session that
//   has ended and with a token from before a restart.
// The guards inside the handlers (requireLogin, requireAdmin, requireMember and their Partial
// forms) decide who may see a page.
//
// To add a page or a form: a method on Handlers (handlers.h), a row in the table in routes.cpp.
#pragma once

#include "http/mux.h"
#include "web/handlers.h"

namespace tessary::web {

// Registers the website's routes on `mux`; `h` must outlive it.
void Register(http::Mux& mux, Handlers& h);

}  // namespace tessary::web
