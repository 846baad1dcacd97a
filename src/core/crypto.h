// Randomness, hashing and encodings (OpenSSL, zlib). All functions are thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace tessary::core {

// `n` bytes from the operating system's cryptographically secure source; an error when the
// source fails (nothing secret can be made then).
Result<std::string> RandomBytes(size_t n);

// Raw 32-byte digests.
std::string SHA256(std::string_view data);
std::string HMACSHA256(std::string_view key, std::string_view data);

std::string HexEncode(std::string_view bytes);  // lower case
Result<std::string> HexDecode(std::string_view hex);

// Standard alphabet with padding, and URL-safe alphabet without padding.
std::string Base64Encode(std::string_view bytes);
Result<std::string> Base64Decode(std::string_view text);
std::string Base64URLEncode(std::string_view bytes);
Result<std::string> Base64URLDecode(std::string_view text);

// Comparison whose time does not depend on where the inputs differ.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// Inflates raw DEFLATE data (no zlib or gzip header).
Result<std::string> InflateRaw(std::string_view data);

}  // namespace tessary::core
