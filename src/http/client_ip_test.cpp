#include "http/client_ip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessary::http {
namespace {

TEST(ClientKey, PeerAddressesAndProxies) {
  auto proxies = ParseIPPrefixes("10.0.0.0/8, 2001:db8:ffff::/48,192.0.2.7");
  ASSERT_TRUE(proxies.has_value()) << proxies.error().Message();
  const std::vector<IPPrefix> none;
  struct Case {
    std::string remote, xff;
    bool trust;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"198.51.100.4:5312", "", false, "198.51.100.4"},
      {"[2001:db8:1:2:aaaa::1]:443", "", false, "2001:db8:1:2::/64"},
      {"[2001:db8:1:2:bbbb::9]:443", "", false, "2001:db8:1:2::/64"},  // same /64, same key
      {"[::ffff:198.51.100.4]:80", "", false, "198.51.100.4"},
      {"pipe", "", false, "pipe"},                  // cannot be split: the whole text
      {"198.51.100.4", "", false, "198.51.100.4"},  // no port: the whole text
      {"unix:sock:1", "", false, "unix:sock:1"},
      // Without trusted proxies the header is never read.
      {"10.1.2.3:80", "203.0.113.9", false, "10.1.2.3"},
      // A trusted peer: the last hop that is not a proxy of ours.
      {"10.1.2.3:80", "203.0.113.9", true, "203.0.113.9"},
      {"10.1.2.3:80", "1.1.1.1, 203.0.113.9, 10.9.9.9", true, "203.0.113.9"},
      {"10.1.2.3:80", "203.0.113.9:5555", true, "203.0.113.9"},
      {"10.1.2.3:80", "2001:db8:5:6::7", true, "2001:db8:5:6::/64"},
      // An untrusted peer's header is the client's own claim.
      {"198.51.100.4:80", "203.0.113.9", true, "198.51.100.4"},
      // Only proxies, or a hop that is not an address: the last trusted hop.
      {"10.1.2.3:80", "", true, "10.1.2.3"},
      {"10.1.2.3:80", "192.0.2.7", true, "192.0.2.7"},
      {"10.1.2.3:80", "evil, 10.0.0.5", true, "10.0.0.5"},
      {"[2001:db8:ffff:1::1]:80", "198.51.100.8", true, "198.51.100.8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClientKey(c.remote, c.xff, c.trust ? *proxies : none), c.want)
        << c.remote << " / " << c.xff;
  }
}

// Only the client's network is kept: the /24 of IPv4, the /48 of IPv6, found as ClientKey finds
// the client.
TEST(ClientNetwork, KeepsOnlyThePrefix) {
  auto proxies = ParseIPPrefixes("10.0.0.0/8");
  ASSERT_TRUE(proxies.has_value());
  struct Case {
    std::string remote, xff, want;
  };
  const std::vector<Case> cases = {
      {"198.51.100.4:5312", "", "198.51.100.0/24"},
      {"[::ffff:198.51.100.250]:80", "", "198.51.100.0/24"},
      {"[2001:db8:1:2:aaaa::1]:443", "", "2001:db8:1::/48"},
      {"[2001:db8:abcd:ffff::1]:443", "", "2001:db8:abcd::/48"},
      {"10.1.2.3:80", "203.0.113.9", "203.0.113.0/24"},  // through a trusted proxy
      {"198.51.100.4:80", "203.0.113.9", "198.51.100.0/24"},
      {"pipe", "", ""},  // no address: nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClientNetwork(c.remote, c.xff, *proxies), c.want) << c.remote << " / " << c.xff;
  }
}

TEST(ParseIPPrefixes, AcceptsAddressesAndNetworksAndNamesTheBadEntry) {
  auto ok = ParseIPPrefixes(" 10.0.0.0/8 ,::1,, 192.0.2.7 ,fd00::/8 ");
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  ASSERT_EQ(ok->size(), 4U);
  EXPECT_TRUE((*ok)[0].Contains(*ParseIP("10.255.0.1")));
  EXPECT_FALSE((*ok)[0].Contains(*ParseIP("11.0.0.1")));
  EXPECT_TRUE((*ok)[1].Contains(*ParseIP("::1")));
  EXPECT_FALSE((*ok)[2].Contains(*ParseIP("192.0.2.8")));
  EXPECT_TRUE((*ok)[3].Contains(*ParseIP("fdab::1")));
  // A host address with bits set beyond its prefix still names the network.
  auto loose = ParseIPPrefixes("10.1.2.3/8");
  ASSERT_TRUE(loose.has_value());
  EXPECT_TRUE((*loose)[0].Contains(*ParseIP("10.200.0.1")));

  for (std::string bad :
       {"10.0.0.0/33", "::/129", "proxy.local", "10.0.0.0/", "10.0.0.0/-1", "1.2.3.4, nope"}) {
    auto r = ParseIPPrefixes(bad);
    EXPECT_FALSE(r.has_value()) << bad;
  }
}

}  // namespace
}  // namespace tessary::http
