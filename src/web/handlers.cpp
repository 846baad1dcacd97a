/*
 * Builds the website's handler set and the secret its CSRF tokens are derived from.
 * LoadOrCreateSecret reads an existing 32-byte secret file, or draws a new secret and writes it
 * through a temporary file that is synced and then renamed into place. NewHandlers takes the
 * secret from Deps or draws one, fills in a default random source, observer, clock and version
 * service, and starts the guest-code attempt limiter on that clock. The remaining helpers derive
 * the client network through the trusted proxies and turn member functions into route handlers
 * that call back into this object.
 */
#include "web/handlers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "core/crypto.h"
#include "core/strings.h"
#include "services/versions.h"
#include "web/util.h"

namespace tessary::web {

Result<std::string> newRandomSecret(size_t n) { return core::RandomBytes(n); }

Result<std::string> LoadOrCreateSecret(const std::string& path, RandomSource random) {
  constexpr size_t kSize = 32;
  if (!random) random = newRandomSecret;
  std::ifstream in(path, std::ios::binary);
  // An existing file is used only if it holds exactly kSize bytes: a 31-byte file is an error, not
  // replaced by a fresh secret.
  if (in) {
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() != kSize) {
      return Fail(
          core::Errorf("csrf secret {}: want {} bytes, found {}", path, kSize, data.size()));
    }
    return data;
  }
  auto secret = random(kSize);
  if (!secret) return Fail(secret.error());
  // Written to a temporary file first, so that a crash never leaves a short secret behind.
  const std::string tmp = path + ".tmp";
  // O_TRUNC overwrites a temporary file left by an earlier failed run; mode 0600 applies only when
  // the file is created here.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(core::PathError("create csrf secret", tmp, errno));
  // The error number is taken right after the call that failed: unlink may change errno.
  int err = 0;
  const ssize_t n = ::write(fd, secret->data(), secret->size());
  if (n != static_cast<ssize_t>(secret->size())) {
    err = n < 0 ? errno : EIO;  // a short write sets no errno
  } else if (::fsync(fd) != 0) {
    err = errno;
  }
  ::close(fd);
  // The file is renamed only after a full write and a successful fsync, so `path` never holds a
  // partial secret.
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return Fail(core::PathError("write csrf secret", path, err));
  }
  return secret;
}

Result<std::unique_ptr<Handlers>> NewHandlers(Deps deps, RandomSource random) {
  if (!random) random = newRandomSecret;
  Result<std::string> secret = deps.CSRFSecret;
  // A non-empty Deps secret is used as given; only an empty one is replaced by 32 fresh bytes.
  if (secret->empty()) secret = random(32);
  if (!secret) return Fail(secret.error());
  // Plain new is needed because the constructor is private and this function is the friend that
  // may call it.
  std::unique_ptr<Handlers> h(new Handlers(std::move(deps)));
  h->csrfSecret_ = std::move(*secret);
  h->random_ = std::move(random);
  // nop_ is a member, so the pointer stays valid for as long as the handler set does.
  if (h->Obs == nullptr) h->Obs = &h->nop_;
  if (h->Env == nullptr) h->Env = &core::SystemEnv();
  if (h->Versions == nullptr && h->Library != nullptr && h->Indexer != nullptr) {
    h->ownVersions_ = std::make_shared<services::VersionService>(*h->Library, *h->Indexer);
    h->Versions = h->ownVersions_.get();
  }
  // This must come after the Env default above: the clock lambda captures the Env pointer as it is
  // at this point.
  h->guestAttempts_ = std::make_unique<attemptLimiter>(attemptLimiter::Options{
      .max = 20, .window = std::chrono::seconds(60), .maxKeys = 10000, .now = [env = h->Env] {
        return env->Now();
      }});
  h->guestAttempts_->startSweeping(std::chrono::seconds(60));
  return h;
}

Handlers::~Handlers() = default;

std::string Handlers::clientNetwork(const http::Request& r) const {
  return http::ClientNetwork(r.RemoteAddr(), forwardedFor(r), TrustedProxies);
}

services::Actor Handlers::actorOf(const http::Request& r, const auth::User& user) const {
  return services::Actor(user.Sub, clientNetwork(r));
}

// The returned handler holds a raw `this`, so it must not be called after the Handlers is
// destroyed.
http::Handler Handlers::Bind(void (Handlers::*m)(http::ResponseWriter&, http::Request&)) {
  return [this, m](http::ResponseWriter& w, http::Request& r) { (this->*m)(w, r); };
}

std::string_view Handlers::providerLabel() const { return OIDC != nullptr ? "oidc" : "mock"; }

}  // namespace tessary::web
