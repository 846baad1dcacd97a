/*
 * Reads the TESSARY_ settings through a caller-supplied lookup and turns them into a validated
 * Config. LoadConfig first reads the plain string settings and requires the data and docs
 * directories. It then checks each optional setting in a fixed order (rescan interval, watch,
 * watch delay, audit retention, analytics, analytics retention, about link, public origin, trusted
 * proxies) and the auth mode last, returning at the first rule that fails. A variable that is
 * unset or empty keeps the default written in Config. Getenv adapts the process environment to the
 * Lookup shape.
 */
#include "app/config.h"

#include <cstdlib>
#include <optional>

#include "core/strings.h"
#include "core/url.h"

namespace tessary::app {

namespace {

// The rescan minimum applies only to a positive interval; zero stays allowed and turns scheduled
// runs off.
constexpr core::Duration kMinRescan = std::chrono::minutes(1);
constexpr core::Duration kMinWatchDelay = std::chrono::seconds(1);
// The audit log keeps a day at least: an administrator must be able to look back.
constexpr core::Duration kMinAuditRetention = std::chrono::hours(24);

// Accepts exactly these twelve spellings; anything else, such as "yes" or "on", gives nullopt and
// the caller reports the variable as invalid.
std::optional<bool> parseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return false;
  }
  return std::nullopt;
}

}  // namespace

// getenv needs a NUL-terminated name, hence the copy; an unset variable comes back empty, which
// LoadConfig treats as unset.
std::string Getenv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v == nullptr ? std::string() : std::string(v);
}

Result<Config> LoadConfig(const Lookup& lookup) {
  using core::Errorf;
  using core::Quote;
  Config c;
  c.DataDir = lookup("TESSARY_DATA_DIR");
  c.DocsDir = lookup("TESSARY_DOCS_DIR");
  c.ListenAddr = lookup("TESSARY_LISTEN_ADDR");
  c.AuthMode = lookup("TESSARY_AUTH_MODE");
  c.MetricsAddr = lookup("TESSARY_METRICS_ADDR");

  // These two checks run before every other rule, so with nothing set at all the message names
  // TESSARY_DATA_DIR.
  if (c.DataDir.empty()) return Fail(Error::New("TESSARY_DATA_DIR is required"));
  if (c.DocsDir.empty()) return Fail(Error::New("TESSARY_DOCS_DIR is required"));
  if (c.ListenAddr.empty()) c.ListenAddr = ":8080";

  if (std::string v = lookup("TESSARY_RESCAN_INTERVAL"); !v.empty()) {
    auto d = core::ParseDuration(v);
    // A negative value gets the format message rather than the minimum message, e.g. "-5m" yields
    // "must be a duration such as 6h".
    if (!d || d->count() < 0) {
      return Fail(
          Errorf("TESSARY_RESCAN_INTERVAL must be a duration such as 6h, got {}", Quote(v)));
    }
    // "30s" is positive and under one minute, so it is rejected; "0" skips this test and leaves
    // scheduled runs off.
    if (d->count() > 0 && *d < kMinRescan) {
      return Fail(Errorf("TESSARY_RESCAN_INTERVAL must be at least {}, got {}",
                         core::FormatDuration(kMinRescan), Quote(v)));
    }
    c.RescanInterval = *d;
  }

  if (std::string v = lookup("TESSARY_WATCH"); !v.empty()) {
    auto b = parseBool(v);
    if (!b) return Fail(Errorf("TESSARY_WATCH must be true or false, got {}", Quote(v)));
    c.Watch = *b;
  }

  if (std::string v = lookup("TESSARY_WATCH_DELAY"); !v.empty()) {
    auto d = core::ParseDuration(v);
    // Zero is not an off switch here: "0" falls under the one-second minimum and fails.
    if (!d || *d < kMinWatchDelay) {
      return Fail(Errorf("TESSARY_WATCH_DELAY must be a duration of at least {} such as 5s, got {}",
                         core::FormatDuration(kMinWatchDelay), Quote(v)));
    }
    c.WatchDelay = *d;
  }

  if (std::string v = lookup("TESSARY_AUDIT_RETENTION"); !v.empty()) {
    auto d = core::ParseDuration(v);
    if (!d || *d < kMinAuditRetention) {
      return Fail(
          Errorf("TESSARY_AUDIT_RETENTION must be a duration of at least {} such as 8760h, got {}",
                 core::FormatDuration(kMinAuditRetention), Quote(v)));
    }
    c.AuditRetention = *d;
  }

  if (std::string v = lookup("TESSARY_SEARCH_ANALYTICS"); !v.empty()) {
    auto b = parseBool(v);
    if (!b) {
      return Fail(Errorf("TESSARY_SEARCH_ANALYTICS must be true or false, got {}", Quote(v)));
    }
    c.SearchAnalytics = *b;
  }

  if (std::string v = lookup("TESSARY_SEARCH_ANALYTICS_RETENTION"); !v.empty()) {
    auto d = core::ParseDuration(v);
    if (!d || *d < std::chrono::hours(1)) {
      return Fail(Errorf(
          "TESSARY_SEARCH_ANALYTICS_RETENTION must be a duration of at least 1h such as 2160h, "
          "got {}",
          Quote(v)));
    }
    c.SearchAnalyticsRetention = *d;
  }

  if (std::string v = lookup("TESSARY_ABOUT_URL"); !v.empty()) {
    if (!v.starts_with("https://") && !v.starts_with("http://")) {
      return Fail(Errorf("TESSARY_ABOUT_URL must be an http or https address, got {}", Quote(v)));
    }
    c.AboutURL = v;
  }

  if (std::string v = lookup("TESSARY_PUBLIC_ORIGIN"); !v.empty()) {
    auto u = core::URL::Parse(v);
    if (!u || (u->scheme != "http" && u->scheme != "https") || u->host.empty() ||
        !(u->path.empty() || u->path == "/") || !u->raw_query.empty() || u->has_user_info) {
      return Fail(
          Errorf("TESSARY_PUBLIC_ORIGIN must be an origin such as https://docs.example.com, got {}",
                 Quote(v)));
    }
    c.PublicOrigin = u->scheme + "://" + u->host;
  }

  if (std::string v = lookup("TESSARY_TRUSTED_PROXIES"); !v.empty()) {
    auto proxies = http::ParseIPPrefixes(v);
    // The parser's own message is appended after a colon, e.g. naming the entry that is not an
    // address.
    if (!proxies) {
      return Fail(
          Errorf("TESSARY_TRUSTED_PROXIES must list IP addresses or networks such as "
                 "10.0.0.0/8, ::1: {}",
                 proxies.error().Message()));
    }
    c.TrustedProxies = std::move(*proxies);
  }

  // The mode is compared exactly, so "OIDC" or an empty mode reaches the final error. Only the
  // chosen mode's variables are read; in mock mode the OIDC fields stay empty even if set.
  if (c.AuthMode == "mock") {
    c.MockAuthFile = lookup("TESSARY_MOCK_AUTH_FILE");
    if (c.MockAuthFile.empty()) {
      return Fail(Error::New("TESSARY_MOCK_AUTH_FILE is required when TESSARY_AUTH_MODE=mock"));
    }
  } else if (c.AuthMode == "oidc") {
    c.OIDCIssuerURL = lookup("TESSARY_OIDC_ISSUER_URL");
    c.OIDCClientID = lookup("TESSARY_OIDC_CLIENT_ID");
    c.OIDCClientSecret = lookup("TESSARY_OIDC_CLIENT_SECRET");
    c.OIDCRedirectURL = lookup("TESSARY_OIDC_REDIRECT_URL");
    if (c.OIDCIssuerURL.empty() || c.OIDCClientID.empty() || c.OIDCClientSecret.empty() ||
        c.OIDCRedirectURL.empty()) {
      return Fail(Error::New(
          "TESSARY_OIDC_ISSUER_URL, TESSARY_OIDC_CLIENT_ID, TESSARY_OIDC_CLIENT_SECRET and "
          "TESSARY_OIDC_REDIRECT_URL are all required when TESSARY_AUTH_MODE=oidc"));
    }
  } else {
    return Fail(Errorf("TESSARY_AUTH_MODE must be {} or {}, got {}", Quote("oidc"), Quote("mock"),
                       Quote(c.AuthMode)));
  }
  return c;
}

}  // namespace tessary::app
