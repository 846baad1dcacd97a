// JSON Web Keys and compact JSON Web Signatures (cjose underneath), for the two providers.
//
// cjose verifies signatures only: it checks no claims and does not pin the algorithm. Callers
// check the header's "alg" (and "kid") before verifying, and the claims after; the helpers
// below do that for the registered time claims.
//
// A Jwk is an immutable handle to one key, cheap to copy (shared). Verifying with the same key
// from several threads at once is safe.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/timefmt.h"

struct _cjose_jwk_int;
struct _cjose_jws_int;

namespace tessary::auth {

class Jwk {
 public:
  // A key from its JSON form (one member of a JWKS "keys" array). Private members, when
  // present, make it a signing key.
  static Result<Jwk> FromJSON(std::string_view json);
  // A symmetric ("oct") key for the HS algorithms.
  static Result<Jwk> Symmetric(std::string_view key_bytes);
  // A new RSA key pair (e = 65537) with the given size in bits and key id; for tests.
  static Result<Jwk> GenerateRSA(size_t bits, std::string_view kid);

  // "RSA", "EC", "oct" (or "" when unknown).
  std::string Kty() const;
  std::string Kid() const;
  // The public JSON form (no private members).
  std::string PublicJSON() const;

  const _cjose_jwk_int* get() const { return key_.get(); }

 private:
  explicit Jwk(std::shared_ptr<_cjose_jwk_int> k) : key_(std::move(k)) {}
  std::shared_ptr<_cjose_jwk_int> key_;
  std::string alg_;  // the key's "alg" member, "" when absent
  std::string use_;  // the key's "use" member, "" when absent
  friend bool KeyFitsAlg(const Jwk& key, std::string_view alg);
};

// Signs `payload` (the claims JSON, used byte for byte) as a compact JWS with the header
// {"alg": alg, "typ": "JWT"} plus "kid" when not empty.
Result<std::string> SignJWS(const Jwk& key, std::string_view alg, std::string_view kid,
                            std::string_view payload);

// A compact JWS taken apart, not yet verified.
class ParsedJWS {
 public:
  ParsedJWS() = default;
  // Errors: "malformed jwt: ..." for anything that is not three base64url parts with a JSON
  // object header naming an algorithm.
  static Result<ParsedJWS> Parse(std::string_view compact);

  const std::string& Alg() const { return alg_; }
  const std::string& Kid() const { return kid_; }
  // True when the signature verifies under `key`. The caller has checked Alg() already.
  bool VerifyWith(const Jwk& key) const;
  // The payload bytes (trustworthy only after VerifyWith returned true).
  const std::string& Payload() const { return payload_; }

 private:
  std::shared_ptr<_cjose_jws_int> jws_;
  std::string alg_;
  std::string kid_;
  std::string payload_;
};

// True when the key may check a signature made with `alg` (RS*/PS* need an RSA key, ES* an EC
// key, HS* an oct key) and the key's own "alg" and "use" members, when present, allow it.
bool KeyFitsAlg(const Jwk& key, std::string_view alg);

// A registered time claim ("exp", "nbf", "iat") of a claims object as a point in time: nullopt
// when absent or null; an error when present but not a number.
Result<std::optional<core::Time>> NumericDateClaim(const nlohmann::ordered_json& claims,
                                                   std::string_view name);

// Seconds since the Unix epoch, cut down to whole seconds.
int64_t UnixSeconds(core::Time t);

}  // namespace tessary::auth
