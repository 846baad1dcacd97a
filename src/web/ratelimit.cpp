#include "web/ratelimit.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "core/error.h"
#include "core/strings.h"

namespace tessary::web {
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

std::string ClientKey(std::string_view remote_addr, std::string_view forwarded_for,
                      const std::vector<IPPrefix>& trusted) {
  auto host = splitHost(remote_addr);
  auto peer = host ? ParseIP(*host) : std::nullopt;
  if (!peer) return std::string(host.value_or(remote_addr));
  if (trusted.empty() || !trustedAddr(*peer, trusted)) return keyOf(*peer);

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
  return keyOf(client);
}

// ---- attemptLimiter -----------------------------------------------------------------------------

attemptLimiter::attemptLimiter(Options opts) : opts_(std::move(opts)) {}

attemptLimiter::~attemptLimiter() = default;

core::Time attemptLimiter::now() const {
  return opts_.now ? opts_.now() : std::chrono::system_clock::now();
}

size_t attemptLimiter::prune(std::unordered_map<std::string, entry>::iterator it,
                             core::Time cutoff) {
  auto& times = it->second.failures;
  while (!times.empty() && times.front() <= cutoff) times.pop_front();
  if (!times.empty()) return times.size();
  order_.erase(it->second.position);
  failures_.erase(it);
  return 0;
}

bool attemptLimiter::allow(const std::string& key) {
  const core::Time cutoff = now() - opts_.window;
  std::lock_guard lock(mu_);
  auto it = failures_.find(key);
  return it == failures_.end() || prune(it, cutoff) < opts_.max;
}

void attemptLimiter::fail(const std::string& key) {
  const core::Time t = now();
  std::lock_guard lock(mu_);
  auto it = failures_.find(key);
  if (it != failures_.end() && prune(it, t - opts_.window) > 0) {
    order_.splice(order_.begin(), order_, it->second.position);
  } else {
    if (failures_.size() >= opts_.maxKeys && !order_.empty()) {
      // Full: the key whose last failure is oldest makes room.
      failures_.erase(order_.back());
      order_.pop_back();
    }
    order_.push_front(key);
    it = failures_.emplace(key, entry{.failures = {}, .position = order_.begin()}).first;
  }
  it->second.failures.push_back(t);
  // Only the newest `max` failures decide: the block ends when the oldest of them ages out.
  while (it->second.failures.size() > opts_.max) it->second.failures.pop_front();
}

void attemptLimiter::sweep() {
  const core::Time cutoff = now() - opts_.window;
  std::lock_guard lock(mu_);
  // Keys are in order of their last failure, so the stale ones are all at the end.
  while (!order_.empty()) {
    auto it = failures_.find(order_.back());
    if (it->second.failures.back() > cutoff) break;
    failures_.erase(it);
    order_.pop_back();
  }
}

size_t attemptLimiter::size() {
  std::lock_guard lock(mu_);
  return failures_.size();
}

void attemptLimiter::startSweeping(std::chrono::nanoseconds every) {
  sweeper_ = std::jthread([this, every](const std::stop_token& stop) {
    std::unique_lock lock(sweepMu_);
    while (!sweepWake_.wait_for(lock, stop, every, [] { return false; }) &&
           !stop.stop_requested()) {
      lock.unlock();
      sweep();
      lock.lock();
    }
  });
}

}  // namespace tessary::web
