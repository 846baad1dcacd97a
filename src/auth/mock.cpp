/*
 * Builds the development identity provider. It reads the fixture file, decodes it into users with
 * DecodeClaims and draws a random signing key from the environment, then issues and verifies HS256
 * tokens with that key. Each IssueToken and Verify call rebuilds the symmetric Jwk from the stored
 * key bytes, and both read the clock through options_.env, so a fake environment controls
 * timestamps and key alike. Verify pins the algorithm before it checks the signature, and checks
 * claims only after that.
 */
#include "auth/mock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "auth/claims.h"
#include "auth/jwt.h"
#include "core/crypto.h"
#include "core/log.h"
#include "core/strings.h"

namespace tessary::auth {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kMockAlg = "HS256";
constexpr auto kMockTokenLifetime = std::chrono::hours(1);

// The whole file, with errors worded "open <path>: <reason>" / "read <path>: <reason>".
Result<std::string> readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(core::PathError("open", path, errno));
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried instead of reported.
      if (errno == EINTR) continue;
      // errno is saved before close, because close may overwrite it.
      const int err = errno;
      ::close(fd);
      return Fail(core::PathError("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// nlohmann's parse errors begin with "[json.exception.parse_error.101] "; keep the rest.
std::string parseErrorText(const std::exception& e) {
  std::string_view s = e.what();
  // Text that does not start with a bracketed tag, or has no "] " after the tag, is returned
  // whole.
  if (!s.empty() && s[0] == '[') {
    const size_t end = s.find("] ");
    if (end != std::string_view::npos) s.remove_prefix(end + 2);
  }
  return std::string(s);
}

Result<std::vector<MockUser>> parseFixture(std::string_view text) {
  Json doc;
  try {
    // The throwing parse rejects empty input and trailing text such as "[] trailing", and the
    // exception text becomes the error.
    doc = Json::parse(text);
  } catch (const std::exception& e) {
    return Fail(core::Error::New(parseErrorText(e)));
  }
  std::vector<MockUser> users;
  // A document that is just null yields an empty user list, the same as [].
  if (doc.is_null()) return users;
  if (!doc.is_array()) {
    return Fail(core::Errorf("json: cannot decode {} into a list of users",
                             doc.is_object() ? "object" : "a non-array value"));
  }
  users.reserve(doc.size());
  for (const Json& entry : doc) {
    MockUser u;
    // A null entry is let through. DecodeClaims decodes nothing from null, so it becomes a user
    // with every field empty.
    if (!entry.is_null() && !entry.is_object()) {
      return Fail(core::Error::New("json: cannot decode a non-object value into a user"));
    }
    auto decoded = DecodeClaims(entry, {{.name = "sub", .text = &u.Sub},
                                        {.name = "email", .text = &u.Email},
                                        {.name = "displayName", .text = &u.DisplayName},
                                        {.name = "groups", .list = &u.Groups}});
    if (!decoded) return Fail(decoded.error());
    users.push_back(std::move(u));
  }
  return users;
}

}  // namespace

Result<std::unique_ptr<MockProvider>> NewMockProvider(const std::string& path,
                                                      MockOptions options) {
  auto text = readFile(path);
  if (!text) return Fail(core::Wrap(text.error(), "read mock auth file"));
  auto users = parseFixture(*text);
  if (!users) return Fail(core::Wrap(users.error(), "parse mock auth file"));

  // The key is drawn only after the fixture decodes, so RandomBytes is never called for a bad
  // file.
  auto key = options.env->RandomBytes(32);
  if (!key) return Fail(core::Wrap(key.error(), "make mock token key"));
  std::unique_ptr<MockProvider> p(new MockProvider());
  p->users_ = std::move(*users);
  p->key_ = std::move(*key);
  // options is moved last because options.env was already used above.
  p->options_ = std::move(options);
  core::log::Info("loaded mock auth fixture", {{"path", path}, {"users", p->users_.size()}});
  return p;
}

std::vector<MockUser> MockUsers(const MockProvider* provider) {
  if (provider == nullptr) return {};
  return provider->Users();
}

core::Time MockProvider::now() const { return options_.env->Now(); }

Result<std::string> MockProvider::IssueToken(std::string_view sub) const {
  // A linear search for the first exact, case-sensitive match; a later entry with the same sub is
  // never chosen.
  const MockUser* found = nullptr;
  for (const MockUser& u : users_) {
    if (u.Sub == sub) {
      found = &u;
      break;
    }
  }
  if (found == nullptr) return Fail(core::Errorf("unknown mock user {}", core::Quote(sub)));

  // iat is floored to whole seconds and exp adds 3600, so a clock at 1800000000.7 s gives iat
  // 1800000000 and exp 1800003600.
  const int64_t iat = UnixSeconds(now());
  const int64_t exp = iat + std::chrono::seconds(kMockTokenLifetime).count();
  // mockClaims: the user's members first, then the registered claims that are set.
  Json claims = Json::object();
  // ordered_json keeps insertion order, so the payload lists email, displayName, groups, sub, exp,
  // iat. sub is left out for a fixture entry that had none.
  claims["email"] = found->Email;
  claims["displayName"] = found->DisplayName;
  claims["groups"] = found->Groups;
  if (!found->Sub.empty()) claims["sub"] = found->Sub;
  claims["exp"] = exp;
  claims["iat"] = iat;

  auto key = Jwk::Symmetric(key_);
  if (!key) return Fail(core::Wrap(key.error(), "issue mock token"));
  // The compact dump replaces invalid UTF-8 from the fixture instead of throwing.
  auto token =
      SignJWS(*key, kMockAlg, "", claims.dump(-1, ' ', false, Json::error_handler_t::replace));
  if (!token) return Fail(core::Wrap(token.error(), "issue mock token"));
  return token;
}

Result<User> MockProvider::Verify(const core::Context& /*ctx*/, std::string_view token) const {
  auto fail = [](std::string_view cause) {
    return Fail(core::Wrap(core::Error::New(std::string(cause)), "verify mock token"));
  };
  auto jws = ParsedJWS::Parse(token);
  if (!jws) return fail("token is malformed: " + jws.error().Message());
  // The algorithm is checked before the signature, so a token signed with the right key under
  // HS384, HS512 or none is refused here.
  if (jws->Alg() != kMockAlg) {
    return fail("token signature is invalid: signing method " + jws->Alg() + " is invalid");
  }
  auto key = Jwk::Symmetric(key_);
  if (!key) return Fail(core::Wrap(key.error(), "verify mock token"));
  if (!jws->VerifyWith(*key)) return fail("token signature is invalid: signature is invalid");

  const Json claims = Json::parse(jws->Payload(), nullptr, /*allow_exceptions=*/false);
  if (!claims.is_object()) return fail("token is malformed: claims are not a JSON object");
  const core::Time t = now();
  auto exp = NumericDateClaim(claims, "exp");
  if (!exp) return fail("token has invalid claims: " + exp.error().Message());
  // A time equal to exp already fails, because a token is valid strictly before exp; an absent exp
  // sets no limit.
  if (*exp && !(t < **exp)) return fail("token has invalid claims: token is expired");
  auto nbf = NumericDateClaim(claims, "nbf");
  if (!nbf) return fail("token has invalid claims: " + nbf.error().Message());
  // A time equal to nbf passes; only times before it fail.
  if (*nbf && t < **nbf) return fail("token has invalid claims: token is not valid yet");

  User u;
  // Case-insensitive decoding ignores exp, iat and any other members. A wrongly typed sub, email,
  // displayName or groups makes the token malformed.
  auto decoded = DecodeClaims(claims, {{.name = "sub", .text = &u.Sub},
                                       {.name = "email", .text = &u.Email},
                                       {.name = "displayName", .text = &u.DisplayName},
                                       {.name = "groups", .list = &u.Groups}});
  if (!decoded) return fail("token is malformed: " + decoded.error().Message());
  u.Guest = false;
  return u;
}

}  // namespace tessary::auth
