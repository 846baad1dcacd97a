#include "http/client_ip.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "core/error.h"
#include "core/strings.h"

namespace tessary::http {
namespace {

constexpr std::array<uint8_t, 12> kV4MappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool isV4Mapped(const std::array<uint8_t, 16>& ip) {
  return std::equal(kV4MappedPrefix.begin(), kV4MappedPrefix.end(), ip.begin());
}

// The key of an address: IPv4 in dotted form, IPv6 as its /64 network.
std::string keyOf(std::array<uint8_t, 16> ip) {
  char text[INET6_ADDRSTRLEN] = {};
  if (isV4Mapped(ip)) {
    ::inet_ntop(AF_INET, ip.data() + 12, text, sizeof text);
    return text;
  }
  std::fill(ip.begin() + 8, ip.end(), 0);
  ::inet_ntop(AF_INET6, ip.data(), text, sizeof text);
  return std::string(text) + "/64";
}

// The host part of "host:port" or "[host]:port"; nullopt when the text has no port to split off
// (a bare address, or something else).
std::optional<std::string_view> splitHost(std::string_view addr) {
  if (addr.starts_with('[')) {
    const size_t end = addr.find(']');
    if (end == std::string_view::npos || end + 1 >= addr.size() || addr[end + 1] != ':') {
      return std::nullopt;
    }
    return addr.substr(1, end - 1);
  }
  const size_t colon = addr.find(':');
  if (colon == std::string_view::npos || addr.find(':', colon + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  return addr.substr(0, colon);
}

// One hop of X-Forwarded-For: a bare address, or one with a port as some proxies write it.
std::optional<std::array<uint8_t, 16>> parseHop(std::string_view hop) {
  if (auto ip = ParseIP(hop)) return ip;
  if (auto host = splitHost(hop)) return ParseIP(*host);
  return std::nullopt;
}

// The comma-separated items of `list`, trimmed; empty items left out.
std::vector<std::string_view> items(std::string_view list) {
  std::vector<std::string_view> out;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view item = core::TrimASCIISpace(list.substr(0, comma));
    if (!item.empty()) out.push_back(item);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

bool trustedAddr(const std::array<uint8_t, 16>& ip, const std::vector<IPPrefix>& trusted) {
  return std::any_of(trusted.begin(), trusted.end(),
                     [&ip](const IPPrefix& p) { return p.Contains(ip); });
}

}  // namespace

bool IPPrefix::Contains(const std::array<uint8_t, 16>& ip) const {
  const int whole = bits / 8;
  if (std::memcmp(addr.data(), ip.data(), static_cast<size_t>(whole)) != 0) return false;
  const int rest = bits % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (addr[static_cast<size_t>(whole)] & mask) == (ip[static_cast<size_t>(whole)] & mask);
}

std::optional<std::array<uint8_t, 16>> ParseIP(std::string_view text) {
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  const std::string s(text);
  std::array<uint8_t, 16> ip{};
  if (::inet_pton(AF_INET, s.c_str(), ip.data() + 12) == 1) {
    std::copy(kV4MappedPrefix.begin(), kV4MappedPrefix.end(), ip.begin());
    return ip;
  }
  if (::inet_pton(AF_INET6, s.c_str(), ip.data()) == 1) return ip;
  return std::nullopt;
}

Result<std::vector<IPPrefix>> ParseIPPrefixes(std::string_view list) {
  std::vector<IPPrefix> out;
  for (std::string_view item : items(list)) {
    std::string_view addr = item;
    std::optional<int> bits;
    if (const size_t slash = item.find('/'); slash != std::string_view::npos) {
      addr = item.substr(0, slash);
      const std::string_view len = item.substr(slash + 1);
      if (len.empty() || len.size() > 3 ||
          !std::all_of(len.begin(), len.end(), [](char c) { return core::IsASCIIDigit(c); })) {
        return Fail(core::Errorf("{} is not an IP address or network", core::Quote(item)));
      }
      bits = std::stoi(std::string(len));
    }
    auto ip = ParseIP(addr);
    if (!ip) return Fail(core::Errorf("{} is not an IP address or network", core::Quote(item)));
    const bool v4 = isV4Mapped(*ip) && addr.find(':') == std::string_view::npos;
    const int maxBits = v4 ? 32 : 128;
    if (bits && *bits > maxBits) {
      return Fail(core::Errorf("{} has a prefix longer than {} bits", core::Quote(item), maxBits));
    }
    IPPrefix p{.addr = *ip, .bits = v4 ? 96 + bits.value_or(32) : bits.value_or(128)};
    // The address bits beyond the prefix do not matter; clear them so Contains compares only
    // the network.
    for (int i = p.bits; i < 128; ++i) {
      p.addr[static_cast<size_t>(i / 8)] &= static_cast<uint8_t>(~(0x80 >> (i % 8)));
    }
    out.push_back(p);
  }
  return out;
}

namespace {

// The client's address as ClientKey finds it; nullopt when the peer is no IP address.
std::optional<std::array<uint8_t, 16>> clientAddr(std::string_view remote_addr,
                                                  std::string_view forwarded_for,
                                                  const std::vector<IPPrefix>& trusted) {
  auto host = splitHost(remote_addr);
  auto peer = host ? ParseIP(*host) : std::nullopt;
  if (!peer) return std::nullopt;
  if (trusted.empty() || !trustedAddr(*peer, trusted)) return peer;

  // The peer is a proxy of ours: the client is the nearest hop it and the proxies before it
  // name that is not one of ours. Anything a hop further out wrote is the client's own claim.
  std::array<uint8_t, 16> client = *peer;
  const std::vector<std::string_view> hops = items(forwarded_for);
  for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
    auto ip = parseHop(*it);
    if (!ip) break;  // garbage from a trusted hop: stay with that hop
    client = *ip;
    if (!trustedAddr(*ip, trusted)) break;
  }
  return client;
}

}  // namespace

std::string ClientKey(std::string_view remote_addr, std::string_view forwarded_for,
                      const std::vector<IPPrefix>& trusted) {
  if (auto ip = clientAddr(remote_addr, forwarded_for, trusted)) return keyOf(*ip);
  return std::string(splitHost(remote_addr).value_or(remote_addr));
}

std::string NetworkOf(std::array<uint8_t, 16> ip) {
  char text[INET6_ADDRSTRLEN] = {};
  if (isV4Mapped(ip)) {
    ip[15] = 0;
    ::inet_ntop(AF_INET, ip.data() + 12, text, sizeof text);
    return std::string(text) + "/24";
  }
  std::fill(ip.begin() + 6, ip.end(), 0);
  ::inet_ntop(AF_INET6, ip.data(), text, sizeof text);
  return std::string(text) + "/48";
}

std::string ClientNetwork(std::string_view remote_addr, std::string_view forwarded_for,
                          const std::vector<IPPrefix>& trusted) {
  auto ip = clientAddr(remote_addr, forwarded_for, trusted);
  return ip ? NetworkOf(*ip) : "";
}

}  // namespace tessary::http
