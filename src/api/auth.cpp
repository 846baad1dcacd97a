/*
 * Turns an "Authorization: Bearer" header into a request-scoped Principal, and provides the checks
 * that later handlers call to read that Principal back and refuse callers who lack a principal,
 * the admin role or the admin scope. The middleware runs before the handler it wraps. It answers a
 * missing or unknown token, an owner with no authorized group, and other lookup errors itself.
 * Only otherwise does it store the Principal and call next. The require functions write their own
 * refusal, so a caller that gets nullptr must return without writing more.
 */
#include "api/auth.h"

#include <memory>
#include <string_view>
#include <utility>

#include "api/json.h"
#include "core/log.h"
#include "services/errors.h"

namespace tessary::api {

http::Middleware BearerAuthMiddleware(obs::Observer& observer, services::TokenService& tokens) {
  return [&observer, &tokens](http::Handler next) -> http::Handler {
    return [&observer, &tokens, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      constexpr std::string_view scheme = "Bearer ";
      std::string header = r.Header("Authorization");
      // The `<=` also rejects "Bearer " with nothing after it, and starts_with is case-sensitive,
      // so "bearer x" counts as missing.
      if (header.size() <= scheme.size() || !std::string_view(header).starts_with(scheme)) {
        observer.APIAuthFailure("missing");
        writeUnauthorized(w);
        return;
      }
      std::string_view token = std::string_view(header).substr(scheme.size());
      auto use = tokens.AuthenticateUse(r.Context(), token);
      if (!use) {
        // Only a not-found error means a bad token; any other lookup failure gets an
        // internal-error answer and is not counted as an auth failure.
        if (use.error().Is(services::ErrNotFound)) {
          core::log::Warn("api: bearer token rejected",
                          {{"path", r.Path()}, {"remote_addr", r.RemoteAddr()}});
          observer.APIAuthFailure("invalid");
          writeUnauthorized(w);
          return;
        }
        writeInternalError(w, use.error());
        return;
      }
      const services::User* owner = &use->Owner;
      auto p = std::make_shared<Principal>();
      p->UserID = owner->ID;
      p->TokenID = use->TokenID;
      p->Scope = use->Scope;
      p->User = auth::User{.Sub = owner->ID,
                           .Email = owner->Email,
                           .DisplayName = owner->DisplayName,
                           .Groups = owner->Groups,
                           .Guest = false};
      if (!p->User.Authorized()) {
        observer.APIAuthFailure("no-role");
        core::log::Warn("api: token owner no longer has a role",
                        {{"user_id", p->UserID}, {"path", r.Path()}});
        writeProblem(w, 403, "Forbidden",
                     "The token's owner is no longer a member of an authorized group.", "no-role");
        return;
      }
      r.Set(std::move(p));
      next(w, r);
    };
  };
}

const Principal* requirePrincipal(http::ResponseWriter& w, const http::Request& r) {
  const Principal* p = r.Get<Principal>();
  if (!p) writeUnauthorized(w);
  return p;
}

namespace {

bool fullScope(http::ResponseWriter& w, const Principal& p) {
  if (p.Scope == services::kScopeAdmin) return true;
  writeProblem(w, 403, "Forbidden", "This token may only search and read.", "insufficient-scope");
  return false;
}

}  // namespace

const Principal* requireFullScope(http::ResponseWriter& w, const http::Request& r) {
  const Principal* p = requirePrincipal(w, r);
  if (!p || !fullScope(w, *p)) return nullptr;
  return p;
}

const Principal* requireAdmin(http::ResponseWriter& w, const http::Request& r) {
  const Principal* p = requirePrincipal(w, r);
  if (!p) return nullptr;
  if (!p->IsAdmin()) {
    writeProblem(w, 403, "Forbidden", "This action needs the admin role.", "forbidden");
    return nullptr;
  }
  // The role is checked before the scope, so a non-admin gets "forbidden" whatever the scope, and
  // only an admin holding a read token gets "insufficient-scope".
  if (!fullScope(w, *p)) return nullptr;
  return p;
}

}  // namespace tessary::api
