/*
 * Tests LoadConfig with a map standing in for the environment. load turns the map into a Lookup
 * that returns an empty string for a missing key, which LoadConfig treats like an unset variable.
 * base supplies a minimal valid mock-mode setup and overlays the extras, so each case changes only
 * the settings it is about. The table test checks accepted inputs and exact error messages,
 * including which rule wins, and the second test checks defaults and parsed values.
 */
#include "app/config.h"

#include <gtest/gtest.h>

#include <map>

namespace tessary::app {
namespace {

using Env = std::map<std::string, std::string>;

// The lambda holds env by reference, which is enough because LoadConfig calls it only while load
// is running.
Result<Config> load(const Env& env) {
  return LoadConfig([&](std::string_view k) {
    auto it = env.find(std::string(k));
    return it == env.end() ? std::string() : it->second;
  });
}

// Extras overwrite base entries, so an extra with an empty value, such as TESSARY_AUTH_MODE "",
// behaves like removing that setting.
Env base(Env extra = {}) {
  Env e{{"TESSARY_DATA_DIR", "/d"},
        {"TESSARY_DOCS_DIR", "/docs"},
        {"TESSARY_AUTH_MODE", "mock"},
        {"TESSARY_MOCK_AUTH_FILE", "/m.json"}};
  for (auto& [k, v] : extra) e[k] = v;
  return e;
}

TEST(LoadConfig, RulesInOrder) {
  const std::string oidcAll =
      "TESSARY_OIDC_ISSUER_URL, TESSARY_OIDC_CLIENT_ID, TESSARY_OIDC_CLIENT_SECRET and "
      "TESSARY_OIDC_REDIRECT_URL are all required when TESSARY_AUTH_MODE=oidc";
  // The last case has no auth mode yet expects the rescan message, which shows the optional
  // settings are checked before the mode; the mock case with full OIDC settings shows they do not
  // stand in for the missing fixture.
  struct Case {
    const char* name;
    Env env;
    std::string err;  // empty: accepted
  } cases[] = {
      {"nothing set", {}, "TESSARY_DATA_DIR is required"},
      {"only data dir", {{"TESSARY_DATA_DIR", "/d"}}, "TESSARY_DOCS_DIR is required"},
      {"about page", base({{"TESSARY_ABOUT_URL", "https://me.example.com/"}}), ""},
      {"about script", base({{"TESSARY_ABOUT_URL", "javascript:alert(1)"}}),
       "TESSARY_ABOUT_URL must be an http or https address, got \"javascript:alert(1)\""},
      {"public origin", base({{"TESSARY_PUBLIC_ORIGIN", "https://docs.example.com"}}), ""},
      {"public origin with path", base({{"TESSARY_PUBLIC_ORIGIN", "https://docs.example.com/x"}}),
       "TESSARY_PUBLIC_ORIGIN must be an origin such as https://docs.example.com, got "
       "\"https://docs.example.com/x\""},
      {"trusted proxies", base({{"TESSARY_TRUSTED_PROXIES", "10.0.0.0/8, ::1"}}), ""},
      {"trusted proxy by name", base({{"TESSARY_TRUSTED_PROXIES", "10.0.0.1, proxy.local"}}),
       "TESSARY_TRUSTED_PROXIES must list IP addresses or networks such as 10.0.0.0/8, ::1: "
       "\"proxy.local\" is not an IP address or network"},
      {"rescan 30s", base({{"TESSARY_RESCAN_INTERVAL", "30s"}}),
       "TESSARY_RESCAN_INTERVAL must be at least 1m0s, got \"30s\""},
      {"rescan negative", base({{"TESSARY_RESCAN_INTERVAL", "-5m"}}),
       "TESSARY_RESCAN_INTERVAL must be a duration such as 6h, got \"-5m\""},
      {"rescan text", base({{"TESSARY_RESCAN_INTERVAL", "six hours"}}),
       "TESSARY_RESCAN_INTERVAL must be a duration such as 6h, got \"six hours\""},
      {"rescan 0", base({{"TESSARY_RESCAN_INTERVAL", "0"}}), ""},
      {"rescan 1m", base({{"TESSARY_RESCAN_INTERVAL", "1m"}}), ""},
      {"rescan 6h", base({{"TESSARY_RESCAN_INTERVAL", "6h"}}), ""},
      {"watch yes", base({{"TESSARY_WATCH", "yes"}}),
       "TESSARY_WATCH must be true or false, got \"yes\""},
      {"watch 0", base({{"TESSARY_WATCH", "0"}}), ""},
      {"delay 500ms", base({{"TESSARY_WATCH_DELAY", "500ms"}}),
       "TESSARY_WATCH_DELAY must be a duration of at least 1s such as 5s, got \"500ms\""},
      {"delay 0", base({{"TESSARY_WATCH_DELAY", "0"}}),
       "TESSARY_WATCH_DELAY must be a duration of at least 1s such as 5s, got \"0\""},
      {"delay 1s", base({{"TESSARY_WATCH_DELAY", "1s"}}), ""},
      {"analytics off", base({{"TESSARY_SEARCH_ANALYTICS", "false"}}), ""},
      {"analytics maybe", base({{"TESSARY_SEARCH_ANALYTICS", "maybe"}}),
       "TESSARY_SEARCH_ANALYTICS must be true or false, got \"maybe\""},
      {"retention 30 days", base({{"TESSARY_SEARCH_ANALYTICS_RETENTION", "720h"}}), ""},
      {"retention 1m", base({{"TESSARY_SEARCH_ANALYTICS_RETENTION", "1m"}}),
       "TESSARY_SEARCH_ANALYTICS_RETENTION must be a duration of at least 1h such as 2160h, got "
       "\"1m\""},
      {"mode upper case", base({{"TESSARY_AUTH_MODE", "OIDC"}}),
       "TESSARY_AUTH_MODE must be \"oidc\" or \"mock\", got \"OIDC\""},
      {"mode unset", base({{"TESSARY_AUTH_MODE", ""}}),
       "TESSARY_AUTH_MODE must be \"oidc\" or \"mock\", got \"\""},
      {"mock without fixture despite oidc settings",
       base({{"TESSARY_MOCK_AUTH_FILE", ""},
             {"TESSARY_OIDC_ISSUER_URL", "https://id"},
             {"TESSARY_OIDC_CLIENT_ID", "c"},
             {"TESSARY_OIDC_CLIENT_SECRET", "s"},
             {"TESSARY_OIDC_REDIRECT_URL", "https://x/cb"}}),
       "TESSARY_MOCK_AUTH_FILE is required when TESSARY_AUTH_MODE=mock"},
      {"oidc missing one",
       base({{"TESSARY_AUTH_MODE", "oidc"},
             {"TESSARY_OIDC_ISSUER_URL", "https://id"},
             {"TESSARY_OIDC_CLIENT_ID", "c"},
             {"TESSARY_OIDC_REDIRECT_URL", "https://x/cb"}}),
       oidcAll},
      {"rescan checked before mode",
       {{"TESSARY_DATA_DIR", "/d"}, {"TESSARY_DOCS_DIR", "/x"}, {"TESSARY_RESCAN_INTERVAL", "1s"}},
       "TESSARY_RESCAN_INTERVAL must be at least 1m0s, got \"1s\""},
  };
  // Accepted cases use EXPECT so one bad case does not hide the rest; rejected cases ASSERT the
  // failure first, so error() is read only on an error result.
  for (const auto& c : cases) {
    auto got = load(c.env);
    if (c.err.empty()) {
      // The streamed message is built only when the expectation fails, so error() is never called
      // on a value.
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error().Message();
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().Message(), c.err) << c.name;
    }
  }
}

TEST(LoadConfig, DefaultsAndValues) {
  // "1h30m" must come out as 90 minutes, and "0" for watch must turn it off through parseBool.
  auto c = load(base({{"TESSARY_WATCH", "0"}, {"TESSARY_RESCAN_INTERVAL", "1h30m"}}));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->ListenAddr, ":8080");
  EXPECT_FALSE(c->Watch);
  EXPECT_EQ(c->WatchDelay, std::chrono::seconds(5));
  EXPECT_EQ(c->RescanInterval, std::chrono::minutes(90));
  EXPECT_EQ(c->MockAuthFile, "/m.json");
  EXPECT_TRUE(c->OIDCIssuerURL.empty());  // read only in oidc mode

  // With no extras, Watch keeps its true default and the rescan interval stays zero, meaning no
  // scheduled runs.
  auto d = load(base());
  ASSERT_TRUE(d.has_value());
  EXPECT_TRUE(d->Watch);
  EXPECT_EQ(d->RescanInterval.count(), 0);
}

}  // namespace
}  // namespace tessary::app
