// Client addresses: IP addresses and networks, and the key a request's client is counted under
// (for limits counted per client).
//
//   auto trusted = http::ParseIPPrefixes("10.0.0.0/8, ::1");   // TESSARY_TRUSTED_PROXIES
//   std::string key = http::ClientKey(r.RemoteAddr(), r.Header("X-Forwarded-For"), *trusted);
//
// Client key: the IP address of the connection's peer, or, when that peer is one of the trusted
// proxies, the last address of the X-Forwarded-For chain that is not a trusted proxy. An IPv6
// address counts by its /64 network ("2001:db8:1:2::/64"), since one host usually holds a whole
// /64; an IPv4-mapped IPv6 address counts as its IPv4 address. All functions are pure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tessary::http {

// An IP network: an address (IPv4 as its IPv4-mapped IPv6 form) and a prefix length in bits of
// that 128-bit form.
struct IPPrefix {
  std::array<uint8_t, 16> addr{};
  int bits = 128;

  bool Contains(const std::array<uint8_t, 16>& ip) const;
};

// An IPv4 or IPv6 address in its 16-byte form (IPv4 mapped into IPv6), or nullopt.
std::optional<std::array<uint8_t, 16>> ParseIP(std::string_view text);

// A list of addresses and networks separated by commas and white space ("10.0.0.0/8, ::1,
// 192.0.2.7"); an error names the first entry that is neither.
Result<std::vector<IPPrefix>> ParseIPPrefixes(std::string_view list);

// The key a request's client counts under, from its peer address ("192.0.2.1:5312",
// "[2001:db8::1]:443") and its X-Forwarded-For header (all its lines joined with commas), as
// described above. A peer address without a port counts as a whole; one that is not an IP
// address counts as its text.
std::string ClientKey(std::string_view remote_addr, std::string_view forwarded_for,
                      const std::vector<IPPrefix>& trusted);

// The network an address belongs to, as much of it as is kept about a client: the /24 of an IPv4
// address ("192.0.2.0/24"), the /48 of an IPv6 one ("2001:db8:1::/48").
std::string NetworkOf(std::array<uint8_t, 16> ip);

// The network (NetworkOf) of the client that ClientKey finds; "" when the peer address is no IP
// address.
std::string ClientNetwork(std::string_view remote_addr, std::string_view forwarded_for,
                          const std::vector<IPPrefix>& trusted);

}  // namespace tessary::http
