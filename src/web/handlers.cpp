#include "web/handlers.h"

#include <utility>

#include "core/crypto.h"

namespace tessary::web {

Result<std::string> newRandomSecret(size_t n) { return core::RandomBytes(n); }

Result<std::unique_ptr<Handlers>> NewHandlers(Deps deps, RandomSource random) {
  if (!random) random = newRandomSecret;
  auto secret = random(32);
  if (!secret) return Fail(secret.error());
  std::unique_ptr<Handlers> h(new Handlers(std::move(deps)));
  h->csrfSecret_ = std::move(*secret);
  h->random_ = std::move(random);
  if (h->Obs == nullptr) h->Obs = &h->nop_;
  return h;
}

http::Handler Handlers::Bind(void (Handlers::*m)(http::ResponseWriter&, http::Request&)) {
  return [this, m](http::ResponseWriter& w, http::Request& r) { (this->*m)(w, r); };
}

std::string_view Handlers::providerLabel() const { return OIDC != nullptr ? "oidc" : "mock"; }

}  // namespace tessary::web
