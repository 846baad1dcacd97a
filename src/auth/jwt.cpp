/*
 * Wraps cjose to create JSON Web Keys, sign claims as a compact JWS and split a compact JWS apart
 * for later verification, and turns registered time claims into clock values. Keys and imported
 * signatures sit in shared_ptrs whose deleters call the cjose release functions, so every copy
 * shares one handle. Parse checks the header with nlohmann before handing the whole token to
 * cjose. A caller then pins the algorithm, picks a key with KeyFitsAlg and calls VerifyWith, and
 * only after that reads Payload and the time claims through NumericDateClaim.
 */
#include "auth/jwt.h"

#include <cjose/cjose.h>

#include <cmath>

#include "core/crypto.h"
#include "core/strings.h"

namespace tessary::auth {

namespace {

using Json = nlohmann::ordered_json;

// A zero-initialized cjose_err that no call filled in has a null message; the fallback keeps every
// error text non-empty.
std::string cjoseMessage(const cjose_err& err) {
  return err.message != nullptr ? std::string(err.message) : std::string("unknown error");
}

// Each created or imported key gets exactly one owner here, and the deleter releases it when the
// last Jwk copy is destroyed.
std::shared_ptr<cjose_jwk_t> ownKey(cjose_jwk_t* k) {
  return std::shared_ptr<cjose_jwk_t>(k, [](cjose_jwk_t* p) { cjose_jwk_release(p); });
}

// Memory that cjose allocated for the caller.
struct CjoseFree {
  // Strings that cjose returns are freed with cjose's own deallocator, not with free or delete.
  void operator()(char* p) const { cjose_get_dealloc()(p); }
};
using CjoseString = std::unique_ptr<char, CjoseFree>;

struct HeaderRelease {
  void operator()(cjose_header_t* h) const { cjose_header_release(h); }
};
struct JwsRelease {
  void operator()(cjose_jws_t* j) const { cjose_jws_release(j); }
};

// Returns "" both when the member is missing and when it is not a string, so a non-string "alg" or
// "use" behaves as if absent.
std::string stringMember(const Json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// substr clamps to the length of s, so a shorter s simply compares unequal.
bool hasPrefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

Result<Jwk> Jwk::FromJSON(std::string_view json) {
  cjose_err err{};
  cjose_jwk_t* k = cjose_jwk_import(json.data(), json.size(), &err);
  if (k == nullptr) return Fail(core::Errorf("import jwk: {}", cjoseMessage(err)));
  Jwk key(ownKey(k));
  // The JSON is read a second time, without exceptions, only to get "alg" and "use". If it does
  // not parse as an object, both stay "", which KeyFitsAlg treats as no restriction.
  Json parsed = Json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_object()) {
    key.alg_ = stringMember(parsed, "alg");
    key.use_ = stringMember(parsed, "use");
  }
  return key;
}

Result<Jwk> Jwk::Symmetric(std::string_view key_bytes) {
  cjose_err err{};
  cjose_jwk_t* k = cjose_jwk_create_oct_spec(reinterpret_cast<const uint8_t*>(key_bytes.data()),
                                             key_bytes.size(), &err);
  if (k == nullptr) return Fail(core::Errorf("create key: {}", cjoseMessage(err)));
  return Jwk(ownKey(k));
}

Result<Jwk> Jwk::GenerateRSA(size_t bits, std::string_view kid) {
  // The public exponent as big-endian bytes, 65537.
  static const uint8_t kExponent[] = {0x01, 0x00, 0x01};
  cjose_err err{};
  cjose_jwk_t* k = cjose_jwk_create_RSA_random(bits, kExponent, sizeof kExponent, &err);
  if (k == nullptr) return Fail(core::Errorf("create rsa key: {}", cjoseMessage(err)));
  // The key is wrapped before the kid is set, so an early return on failure still releases the new
  // key.
  Jwk key(ownKey(k));
  if (!kid.empty() && !cjose_jwk_set_kid(k, kid.data(), kid.size(), &err)) {
    return Fail(core::Errorf("set key id: {}", cjoseMessage(err)));
  }
  return key;
}

std::string Jwk::Kty() const {
  cjose_err err{};
  // Any key type other than the three listed falls past the switch and yields "".
  switch (cjose_jwk_get_kty(key_.get(), &err)) {
    case CJOSE_JWK_KTY_RSA:
      return "RSA";
    case CJOSE_JWK_KTY_EC:
      return "EC";
    case CJOSE_JWK_KTY_OCT:
      return "oct";
  }
  return "";
}

std::string Jwk::Kid() const {
  cjose_err err{};
  const char* kid = cjose_jwk_get_kid(key_.get(), &err);
  return kid != nullptr ? std::string(kid) : std::string();
}

std::string Jwk::PublicJSON() const {
  cjose_err err{};
  CjoseString json(cjose_jwk_to_json(key_.get(), false, &err));
  return json ? std::string(json.get()) : std::string();
}

Result<std::string> SignJWS(const Jwk& key, std::string_view alg, std::string_view kid,
                            std::string_view payload) {
  cjose_err err{};
  std::unique_ptr<cjose_header_t, HeaderRelease> header(cjose_header_new(&err));
  if (!header) return Fail(core::Errorf("sign jwt: {}", cjoseMessage(err)));
  // A string_view need not end in a NUL, so alg and kid are copied into std::string to pass
  // c_str() to cjose.
  const std::string alg_s(alg), kid_s(kid);
  // The || chain stops at the first failed set, so err describes that failure; kid is added only
  // when non-empty.
  if (!cjose_header_set(header.get(), CJOSE_HDR_ALG, alg_s.c_str(), &err) ||
      !cjose_header_set(header.get(), "typ", "JWT", &err) ||
      (!kid_s.empty() && !cjose_header_set(header.get(), CJOSE_HDR_KID, kid_s.c_str(), &err))) {
    return Fail(core::Errorf("sign jwt: {}", cjoseMessage(err)));
  }
  std::unique_ptr<cjose_jws_t, JwsRelease> jws(
      cjose_jws_sign(key.get(), header.get(), reinterpret_cast<const uint8_t*>(payload.data()),
                     payload.size(), &err));
  if (!jws) return Fail(core::Errorf("sign jwt: {}", cjoseMessage(err)));
  const char* compact = nullptr;
  if (!cjose_jws_export(jws.get(), &compact, &err) || compact == nullptr) {
    return Fail(core::Errorf("sign jwt: {}", cjoseMessage(err)));
  }
  // compact is copied into the returned string before jws is released at scope exit.
  return std::string(compact);
}

Result<ParsedJWS> ParsedJWS::Parse(std::string_view compact) {
  // Exactly two dots are required. "abc.def" leaves dot2 at npos and "a.b.c.d" has a third dot,
  // and both are rejected before any decoding.
  const size_t dot1 = compact.find('.');
  const size_t dot2 = dot1 == std::string_view::npos ? dot1 : compact.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || compact.find('.', dot2 + 1) != std::string_view::npos) {
    return Fail(core::Error::New("malformed jwt: token contains an invalid number of segments"));
  }
  auto header_bytes = core::Base64URLDecode(compact.substr(0, dot1));
  if (!header_bytes) return Fail(core::Error::New("malformed jwt: header is not base64url"));
  Json header = Json::parse(*header_bytes, nullptr, /*allow_exceptions=*/false);
  if (!header.is_object())
    return Fail(core::Error::New("malformed jwt: header is not a JSON object"));
  auto alg = header.find("alg");
  if (alg == header.end() || !alg->is_string() || alg->get<std::string>().empty()) {
    return Fail(core::Error::New("malformed jwt: header names no algorithm"));
  }
  auto kid = header.find("kid");
  if (kid != header.end() && !kid->is_string()) {
    return Fail(core::Error::New("malformed jwt: key id is not a string"));
  }
  auto payload = core::Base64URLDecode(compact.substr(dot1 + 1, dot2 - dot1 - 1));
  if (!payload) return Fail(core::Error::New("malformed jwt: payload is not base64url"));
  // The signature is decoded only to confirm its encoding. Its bytes are discarded, and cjose
  // reads the signature itself from the compact form.
  if (!core::Base64URLDecode(compact.substr(dot2 + 1))) {
    return Fail(core::Error::New("malformed jwt: signature is not base64url"));
  }

  ParsedJWS out;
  out.alg_ = alg->get<std::string>();
  if (kid != header.end()) out.kid_ = kid->get<std::string>();
  out.payload_ = std::move(*payload);
  cjose_err err{};
  // If cjose_jws_import fails, jws_ stays null and VerifyWith returns false for every key.
  cjose_jws_t* jws = cjose_jws_import(compact.data(), compact.size(), &err);
  if (jws != nullptr) {
    out.jws_ = std::shared_ptr<cjose_jws_t>(jws, [](cjose_jws_t* j) { cjose_jws_release(j); });
  }
  // A token cjose cannot take apart (an algorithm it does not know) parses here but never
  // verifies.
  return out;
}

bool ParsedJWS::VerifyWith(const Jwk& key) const {
  if (!jws_ || key.get() == nullptr) return false;
  cjose_err err{};
  return cjose_jws_verify(jws_.get(), key.get(), &err);
}

bool KeyFitsAlg(const Jwk& key, std::string_view alg) {
  // The checks run in order: use, then alg, then key type by algorithm prefix. Example: alg
  // "HS256" with an oct key that has no "alg" or "use" passes, while "none" or any unlisted prefix
  // returns false.
  if (!key.use_.empty() && key.use_ != "sig") return false;
  if (!key.alg_.empty() && key.alg_ != alg) return false;
  const std::string kty = key.Kty();
  if (hasPrefix(alg, "RS") || hasPrefix(alg, "PS")) return kty == "RSA";
  if (hasPrefix(alg, "ES")) return kty == "EC";
  if (hasPrefix(alg, "HS")) return kty == "oct";
  return false;
}

Result<std::optional<core::Time>> NumericDateClaim(const nlohmann::ordered_json& claims,
                                                   std::string_view name) {
  auto it = claims.find(name);
  // An absent claim and a JSON null both mean no claim, not an error.
  if (it == claims.end() || it->is_null()) return std::optional<core::Time>();
  if (!it->is_number()) return Fail(core::Errorf("claim {} is not a number", core::Quote(name)));
  const double secs = it->get<double>();
  if (!std::isfinite(secs))
    return Fail(core::Errorf("claim {} is not a number", core::Quote(name)));
  // The clock's range ends in the year 2262; dates beyond it are held at its ends.
  constexpr double kLimit = 9.2e9;
  // 9.2e9 seconds is 9.2e18 nanoseconds, just under the int64 maximum of about 9.22e18, so values
  // inside the limit convert below without overflow.
  if (secs >= kLimit) return std::optional<core::Time>(core::Time::max());
  if (secs <= -kLimit) return std::optional<core::Time>(core::Time::min());
  // floor rounds toward negative infinity: 1.5 gives 1500000000 ns and -0.5 gives -500000000 ns.
  const auto ns = std::chrono::nanoseconds(static_cast<int64_t>(std::floor(secs * 1e9)));
  return std::optional<core::Time>(
      core::Time(std::chrono::duration_cast<core::Time::duration>(ns)));
}

int64_t UnixSeconds(core::Time t) {
  // This floors rather than truncates, so a time 0.3 s before the epoch gives -1 and 1800000000.7
  // s gives 1800000000.
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace tessary::auth
