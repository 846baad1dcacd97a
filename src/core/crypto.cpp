/*
 * Uses OpenSSL for random bytes, SHA-256, HMAC-SHA-256 and constant-time comparison, encodes hex
 * and both base64 alphabets by hand, and inflates raw deflate data with zlib. Operations that can
 * fail return a Result holding an Error with a fixed message.
 */
#include "core/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <zlib.h>

#include "core/strings.h"

namespace tessary::core {

Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  // A request for 0 bytes skips the call and returns an empty string.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return Fail(Error::New("random source failed"));
  }
  return out;
}

std::string SHA256(std::string_view data) {
  // Both digests are 32 bytes, so the output is sized up front and the reported length is not
  // read.
  std::string out(32, '\0');
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &len,
             EVP_sha256(), nullptr);
  return out;
}

std::string HMACSHA256(std::string_view key, std::string_view data) {
  std::string out(32, '\0');
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(),
       reinterpret_cast<unsigned char*>(out.data()), &len);
  return out;
}

std::string HexEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // High nibble first: the byte 0xAB becomes "ab".
    out += kLowerHex[c >> 4];
    out += kLowerHex[c & 0xF];
  }
  return out;
}

Result<std::string> HexDecode(std::string_view hex) {
  if (hex.size() % 2 != 0) return Fail(Error::New("encoding/hex: odd length hex string"));
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    // HexValue gives -1 for a non-hex character, which rejects the pair.
    int a = HexValue(hex[i]), b = HexValue(hex[i + 1]);
    if (a < 0 || b < 0) return Fail(Error::New("encoding/hex: invalid byte"));
    out += static_cast<char>(a * 16 + b);
  }
  return out;
}

namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view in, const char* alpha, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  // Each full group of 3 bytes is packed into 24 bits and written as four 6-bit indices.
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v =
        (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8) | uint8_t(in[i + 2]);
    out += alpha[v >> 18];
    out += alpha[(v >> 12) & 63];
    out += alpha[(v >> 6) & 63];
    out += alpha[v & 63];
  }
  size_t rest = in.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16;
    if (rest == 2) v |= uint32_t(uint8_t(in[i + 1])) << 8;
    out += alpha[v >> 18];
    out += alpha[(v >> 12) & 63];
    if (rest == 2) out += alpha[(v >> 6) & 63];
    // For "fo", rest is 2 and v is 0x666F00, whose indices 25, 38 and 60 give "Zm8"; padding then
    // adds one '='.
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

Result<std::string> decode(std::string_view in, const char* alpha, bool pad) {
  int map[256];
  for (int& m : map) m = -1;
  for (int i = 0; i < 64; ++i) map[static_cast<unsigned char>(alpha[i])] = i;
  if (pad) {
    // Padded input must come in whole groups of 4; up to two trailing '=' are stripped, and any
    // other '=' fails the lookup below.
    if (in.size() % 4 != 0) return Fail(Error::New("illegal base64 data"));
    size_t p = 0;
    while (p < 2 && !in.empty() && in.back() == '=') in.remove_suffix(1), ++p;
  }
  // A single leftover character carries only 6 bits, which cannot make a byte.
  if (in.size() % 4 == 1) return Fail(Error::New("illegal base64 data"));
  std::string out;
  out.reserve(in.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v = map[static_cast<unsigned char>(c)];
    if (v < 0) return Fail(Error::New("illegal base64 data"));
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // A byte is written each time 8 bits are buffered; higher bits of acc are shifted out and
    // never read.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Bits left over must be zero, so an unpadded "Zm9" is rejected while "Zm8" decodes to "fo".
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return Fail(Error::New("illegal base64 data"));
  return out;
}

}  // namespace

std::string Base64Encode(std::string_view b) { return encode(b, kStd, true); }
Result<std::string> Base64Decode(std::string_view t) { return decode(t, kStd, true); }
std::string Base64URLEncode(std::string_view b) { return encode(b, kURL, false); }
Result<std::string> Base64URLDecode(std::string_view t) { return decode(t, kURL, false); }

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  // Different lengths return at once; equal-length contents go to CRYPTO_memcmp, whose time does
  // not depend on where they differ.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<std::string> InflateRaw(std::string_view data) {
  z_stream zs{};
  // Negative window bits select raw deflate with no zlib header or checksum and a 32 KiB window.
  if (inflateInit2(&zs, -15) != Z_OK) return Fail(Error::New("flate: init failed"));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[65536];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    // With fresh output space each round, Z_BUF_ERROR means the input ran out before the stream
    // ended.
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      return Fail(Error::New(rc == Z_BUF_ERROR ? "unexpected EOF" : "flate: corrupt input"));
    }
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc != Z_STREAM_END);
  inflateEnd(&zs);
  return out;
}

}  // namespace tessary::core
