// Settings of the server, read once from TESSARY_ environment variables at start.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/duration.h"
#include "core/error.h"
#include "http/client_ip.h"

namespace tessary::app {

struct Config {
  std::string DataDir;               // database in "db", search index in "index"
  std::string DocsDir;               // root of the documentation tree
  std::string ListenAddr;            // website and API, host:port; default ":8080"
  std::string AuthMode;              // "oidc" or "mock"
  core::Duration RescanInterval{0};  // scheduled incremental runs; 0 means none
  bool Watch = true;                 // run the docs watcher
  core::Duration WatchDelay = std::chrono::seconds(5);  // quiet period of the watcher
  std::string MetricsAddr;                              // metrics listener; empty means none
  std::string MockAuthFile;                             // mock identity fixture (mock mode)
  std::string OIDCIssuerURL;  // the four OpenID Connect settings (oidc mode)
  std::string OIDCClientID;
  std::string OIDCClientSecret;
  std::string OIDCRedirectURL;
  std::string AboutURL;  // the app bar's "About Me" link (http or https); empty: not shown
  // The site's origin as browsers see it ("https://docs.example.com"), for a proxy that rewrites
  // Host; empty: the request's own Host.
  std::string PublicOrigin;
  // The reverse proxies in front of the site (TESSARY_TRUSTED_PROXIES): the guest-code attempt
  // limit counts their requests under the client they forward for. Empty: none.
  std::vector<http::IPPrefix> TrustedProxies;
  // How long audit log entries are kept (TESSARY_AUDIT_RETENTION); default one year.
  core::Duration AuditRetention = std::chrono::hours(24 * 365);
  // Record searches for the administrators' search analytics (TESSARY_SEARCH_ANALYTICS), and how
  // long they are kept (TESSARY_SEARCH_ANALYTICS_RETENTION, at least one hour).
  bool SearchAnalytics = true;
  core::Duration SearchAnalyticsRetention = std::chrono::hours(24 * 90);
};

// Looks a variable up; an empty value counts as unset.
using Lookup = std::function<std::string(std::string_view name)>;

// The process environment as a Lookup.
std::string Getenv(std::string_view name);

// Reads and validates every setting; the first failing rule wins. Messages are plain (not
// wrapped) and name the variable, e.g. "TESSARY_DATA_DIR is required".
Result<Config> LoadConfig(const Lookup& lookup);

}  // namespace tessary::app
