// Server: the operations of the REST API over the search index, the indexer, the page service,
// the token service, the guest service and the people service.
//
// Each operation starts with its access check (any principal, or admin), validates what the
// binding left to it, calls one service and answers JSON or a problem document (json.h). It keeps
// no state; the services guard their own, so operations run concurrently with each other, the
// website and index runs. A run started by StartIndexRun outlives its request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/auth.h"
#include "api/routes.h"
#include "core/env.h"
#include "http/client_ip.h"
#include "obs/observer.h"
#include "search/index.h"
#include "services/audit.h"
#include "services/guests.h"
#include "services/index_report.h"
#include "services/indexer.h"
#include "services/pages.h"
#include "services/people.h"
#include "services/search_log.h"
#include "services/synonyms.h"
#include "services/tokens.h"
#include "services/util.h"
#include "services/versions.h"

namespace tessary::api {

// The longest search text, in code points after trimming.
inline constexpr size_t kMaxQueryChars = 500;

class Server : public ServerInterface {
 public:
  // Every service and `env` must outlive the server. `observer` null means no reports; `env` gives
  // the clock that token expiries are checked against.
  Server(search::Index& index, services::Indexer& indexer, services::PageService& pages,
         services::TokenService& tokens, services::GuestService& guests,
         services::PeopleService& people, obs::Observer* observer = nullptr,
         core::Env& env = core::SystemEnv());

  // The services of the operators' reports (index problems, broken links, synonyms, search
  // analytics); each must outlive the server. Their operations answer 503 while one is missing.
  struct Reports {
    services::IndexReport* Index = nullptr;
    services::SynonymService* Synonyms = nullptr;
    services::SearchLog* SearchLog = nullptr;
  };
  void SetReports(Reports reports) { reports_ = reports; }

  // The observer searches and authentication failures are reported to (a do-nothing one when
  // none was given).
  obs::Observer& Observer() const { return *obs_; }

  void CreateGuestCode(http::ResponseWriter& w, http::Request& r) override;
  void CreateToken(http::ResponseWriter& w, http::Request& r) override;
  void GetIndexStatus(http::ResponseWriter& w, http::Request& r) override;
  void GetPage(http::ResponseWriter& w, http::Request& r, const std::string& product,
               const std::string& version, const std::string& slug,
               const GetPageParams& params) override;
  void GetToc(http::ResponseWriter& w, http::Request& r, const std::string& product,
              const std::string& version, const GetTocParams& params) override;
  void ListGuestCodes(http::ResponseWriter& w, http::Request& r) override;
  void ListProducts(http::ResponseWriter& w, http::Request& r) override;
  void ListTokens(http::ResponseWriter& w, http::Request& r) override;
  void RevokeGuestCode(http::ResponseWriter& w, http::Request& r, int64_t codeId) override;
  void RevokeToken(http::ResponseWriter& w, http::Request& r, int64_t tokenId) override;
  void Search(http::ResponseWriter& w, http::Request& r, const SearchParams& params) override;
  void StartIndexRun(http::ResponseWriter& w, http::Request& r) override;
  void ListUsers(http::ResponseWriter& w, http::Request& r) override;
  void EndUserSessions(http::ResponseWriter& w, http::Request& r,
                       const std::string& userId) override;
  void RevokeUserTokens(http::ResponseWriter& w, http::Request& r,
                        const std::string& userId) override;
  void GetDiff(http::ResponseWriter& w, http::Request& r, const std::string& product,
               const std::string& from, const std::string& to, const std::string& slug) override;
  void GetChanges(http::ResponseWriter& w, http::Request& r, const std::string& product,
                  const std::string& from, const std::string& to) override;

  // The comparisons of versions: `versions` must outlive the server. Without one, the server
  // keeps its own over the page service's library and the indexer.
  void UseVersions(services::VersionService& versions) { versions_ = &versions; }
  void ListAudit(http::ResponseWriter& w, http::Request& r, const ListAuditParams& params) override;

  // The audit log the changes are read from (null: ListAudit answers an empty list), and the
  // reverse proxies whose X-Forwarded-For names the network recorded with each change.
  void SetAudit(services::AuditService* audit, std::vector<http::IPPrefix> trusted);
  void ListIndexRunProblems(http::ResponseWriter& w, http::Request& r, int64_t runId,
                            const PageParams& params) override;
  void ListBrokenLinks(http::ResponseWriter& w, http::Request& r,
                       const PageParams& params) override;
  void ListSynonymGroups(http::ResponseWriter& w, http::Request& r) override;
  void CreateSynonymGroup(http::ResponseWriter& w, http::Request& r) override;
  void UpdateSynonymGroup(http::ResponseWriter& w, http::Request& r, int64_t groupId) override;
  void DeleteSynonymGroup(http::ResponseWriter& w, http::Request& r, int64_t groupId) override;
  void GetSearchAnalytics(http::ResponseWriter& w, http::Request& r,
                          const GetSearchAnalyticsParams& params) override;

 private:
  core::Time now() const;
  // The caller acting from the request's network, for the audit log.
  services::Actor actor(const http::Request& r, const Principal& p) const;

  search::Index& index_;
  services::Indexer& indexer_;
  services::PageService& pages_;
  services::TokenService& tokens_;
  services::GuestService& guests_;
  services::PeopleService& people_;
  obs::Observer* obs_;
  core::Env& env_;
  services::VersionService* versions_ = nullptr;
  std::unique_ptr<services::VersionService> ownVersions_;
  services::AuditService* audit_ = nullptr;
  std::vector<http::IPPrefix> trusted_;
  Reports reports_;
};

}  // namespace tessary::api
