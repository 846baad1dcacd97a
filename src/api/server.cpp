/*
 * Implements the REST operations of `Server`. Each handler follows the same steps: check the
 * caller with `requirePrincipal`, `requireFullScope` or `requireAdmin` and stop if that fails;
 * validate the already bound parameters and answer 400 through `badRequest`; call one service;
 * then write the result as ordered JSON or map the error to a problem response. `ordered_json`
 * keeps keys in insertion order, and most objects here insert them alphabetically, so key order in
 * the output follows the code. The operators' reports read their services from `reports_`. When
 * one of those services is null, the report answers 503 instead of failing. The constructor stores
 * references to the services, swaps a null observer for a shared no-op one, and owns the
 * `VersionService` that `versions_` points at.
 */
#include "api/server.h"

#include <charconv>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api/auth.h"
#include "api/json.h"
#include "core/strings.h"
#include "core/timefmt.h"
#include "core/unicode.h"
#include "core/url.h"
#include "docs/render.h"
#include "docs/versions.h"
#include "http/origin.h"
#include "services/errors.h"
#include "services/search.h"

namespace tessary::api {

namespace {

using ojson = nlohmann::ordered_json;

// Shared no-op observer the constructor substitutes for a null one, so `obs_` can always be
// dereferenced in `Search`.
obs::Nop nopObserver;

// Post-binding validation failure: the same 400 "Bad request" title and "bad-request" code that
// `badRequestHandler` uses for binding failures, with the handler's own detail text.
void badRequest(http::ResponseWriter& w, std::string_view detail) {
  writeProblem(w, 400, "Bad request", detail, "bad-request");
}

// Every time in a response goes through this: RFC 3339 in UTC with the nanosecond form of
// `FormatRFC3339Nano`.
std::string timeText(core::Time t) { return core::FormatRFC3339Nano(t, /*utc=*/true); }

// An unset time still produces its key, with JSON null as the value.
ojson timeOrNull(const std::optional<core::Time>& t) {
  return t ? ojson(timeText(*t)) : ojson(nullptr);
}

// The empty string stands for "absent", so an empty value and a missing one both come out as null.
ojson textOrNull(const std::string& s) { return s.empty() ? ojson(nullptr) : ojson(s); }

// The score as the single-precision number it is published as: the shortest decimal that reads
// back as the same float, carried in a double that prints as that decimal.
double singlePrecision(double score) {
  char buf[32];
  // For a float, `to_chars` gives the shortest decimal that reads back as the same float. For
  // example, a score of 0.1 becomes a float near 0.100000001490116, which prints as "0.1". Reading
  // "0.1" back as a double then prints as 0.1 rather than 0.10000000149011612. The 32 bytes cover
  // the longest float text.
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), static_cast<float>(score));
  // If conversion fails, the float is returned widened to double, which keeps the float's value
  // but not its short decimal form.
  if (ec != std::errc()) return static_cast<float>(score);
  double out = 0;
  // Reads back text that `to_chars` just produced, so the result of `from_chars` is not checked.
  std::from_chars(buf, end, out);
  return out;
}

ojson facetsJSON(const std::vector<search::FacetCount>& facets) {
  ojson a = ojson::array();
  for (const auto& f : facets) a.push_back(ojson{{"count", f.Count}, {"term", f.Term}});
  return a;
}

ojson stringsJSON(const std::vector<std::string>& v) {
  ojson a = ojson::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

// `hl` is the trimmed query text. It is query-escaped into the "hl" parameter of every reading URL
// of the hit, including those of its other versions.
ojson hitJSON(const search::Hit& h, std::string_view hl) {
  ojson j;
  // Each segment is path-escaped separately. A slug "a/b" becomes "a%2Fb", which the route binding
  // decodes once back to "a/b" for `GetPage`.
  auto apiPath = [&](std::string_view version) {
    return "/api/pages/" + core::PathEscape(h.Product) + "/" + core::PathEscape(version) + "/" +
           core::PathEscape(h.Slug);
  };
  j["apiUrl"] = apiPath(h.Version);
  j["book"] = h.Book;
  j["headings"] = stringsJSON(h.HeadingSnippets);
  // The "otherVersions" key is left out when the hit has no other versions, while "headings" and
  // "snippets" are always present, possibly as empty arrays.
  if (!h.OtherVersions.empty()) {
    ojson others = ojson::array();
    for (const std::string& v : h.OtherVersions) {
      others.push_back(
          ojson{{"apiUrl", apiPath(v)},
                {"url", docs::ReadPath(h.Product, v, h.Slug) + "?hl=" + core::QueryEscape(hl)},
                {"version", v}});
    }
    j["otherVersions"] = std::move(others);
  }
  j["product"] = h.Product;
  j["score"] = singlePrecision(h.Score);
  j["slug"] = h.Slug;
  j["snippets"] = stringsJSON(h.Snippets);
  j["title"] = h.Title;
  // When there is no highlighted title, the plain title is HTML-escaped, so "titleHtml" is always
  // HTML text.
  j["titleHtml"] = h.TitleHTML.empty() ? core::EscapeHTML(h.Title) : h.TitleHTML;
  j["url"] = docs::ReadPath(h.Product, h.Version, h.Slug) + "?hl=" + core::QueryEscape(hl);
  j["version"] = h.Version;
  return j;
}

// "error", "finishedAt" and "triggeredBy" are omitted when empty or unset rather than written as
// null. Mode, status and trigger appear as their `services::Name` text.
ojson runJSON(const services::IndexRun& run) {
  ojson j;
  j["added"] = run.Added;
  if (!run.Error.empty()) j["error"] = run.Error;
  j["failed"] = run.Failed;
  if (run.FinishedAt) j["finishedAt"] = timeText(*run.FinishedAt);
  j["id"] = run.ID;
  j["mode"] = services::Name(run.Mode);
  j["removed"] = run.Removed;
  j["startedAt"] = timeText(run.StartedAt);
  j["status"] = services::Name(run.Status);
  j["trigger"] = services::Name(run.Trigger);
  if (!run.TriggeredBy.empty()) j["triggeredBy"] = run.TriggeredBy;
  j["unchanged"] = run.Unchanged;
  j["updated"] = run.Updated;
  return j;
}

// One object per product in the scope, each with its name and its versions.
ojson scopeJSON(const services::AccessScope& scope) {
  ojson a = ojson::array();
  for (const auto& p : scope.Products()) {
    a.push_back(ojson{{"product", p.Name}, {"versions", p.Versions}});
  }
  return a;
}

// Needs the request because "redeemUrl" is built from the request's origin, so the same code
// listed through two different origins shows two different URLs.
ojson guestCodeJSON(const services::GuestCode& c, const http::Request& r) {
  ojson j;
  j["code"] = c.Code;
  j["createdAt"] = timeText(c.CreatedAt);
  j["expiresAt"] = timeOrNull(c.ExpiresAt);
  j["id"] = c.ID;
  j["label"] = c.Label;
  j["lastUsedAt"] = timeOrNull(c.LastUsedAt);
  j["lastUsedFrom"] = textOrNull(c.LastUsedFrom);
  // An unset use limit is written as null.
  j["maxUses"] = c.MaxUses ? ojson(*c.MaxUses) : ojson(nullptr);
  j["redeemUrl"] = services::GuestRedeemURL(http::Origin(r), c.Code);
  j["revokedAt"] = timeOrNull(c.RevokedAt);
  j["scope"] = scopeJSON(c.Scope);
  j["uses"] = c.Uses;
  return j;
}

// "details" is always an object, empty when the entry has no details; an empty network is written
// as null.
ojson auditJSON(const services::AuditEntry& e) {
  ojson details = ojson::object();
  for (const auto& [k, v] : e.Details) details[k] = v;
  ojson j;
  j["action"] = e.Action;
  j["actorId"] = e.ActorID;
  j["actorName"] = e.ActorName;
  j["at"] = timeText(e.At);
  j["details"] = std::move(details);
  j["id"] = e.ID;
  j["network"] = textOrNull(e.Network);
  j["object"] = e.Object;
  return j;
}

// Holds no secret text: only `CreateToken` adds the "token" field, once, in its creation response.
ojson tokenJSON(const services::Token& t) {
  ojson j;
  j["createdAt"] = timeText(t.CreatedAt);
  j["expiresAt"] = timeText(t.ExpiresAt);
  j["id"] = t.ID;
  j["lastUsedAt"] = timeOrNull(t.LastUsedAt);
  j["name"] = t.Name;
  j["revokedAt"] = timeOrNull(t.RevokedAt);
  j["scope"] = t.Scope;
  return j;
}

ojson personJSON(const services::Person& p) {
  ojson j;
  j["displayName"] = p.Account.DisplayName;
  j["email"] = p.Account.Email;
  j["groups"] = stringsJSON(p.Account.Groups);
  j["id"] = p.Account.ID;
  j["sessions"] = p.Sessions;
  j["tokens"] = p.Tokens;
  j["updatedAt"] = timeText(p.Account.UpdatedAt);
  return j;
}

// The table of contents as a flat list, where "depth" carries the nesting.
ojson tocItemsJSON(const std::vector<docs::TOCItem>& items) {
  ojson a = ojson::array();
  for (const auto& it : items) {
    a.push_back(ojson{{"depth", it.Depth}, {"slug", it.Slug}, {"title", it.Title}});
  }
  return a;
}

// True when the request says it carries a body: a Content-Length other than 0, or a length it
// does not declare (chunked).
bool declaresBody(const http::Request& r) {
  // A body that is already present counts, whatever the headers say.
  if (!r.Body().empty()) return true;
  // Any Transfer-Encoding header counts, whatever its value.
  if (r.Headers().Has("Transfer-Encoding")) return true;
  const std::string* cl = r.Headers().Find("Content-Length");
  // Content-Length is compared as text, so only the exact value "0" means no body.
  return cl && *cl != "0";
}

}  // namespace

// The constructor builds a `VersionService` owned by the server from the page library and the
// indexer.
Server::Server(search::Index& index, services::Indexer& indexer, services::PageService& pages,
               services::TokenService& tokens, services::GuestService& guests,
               services::PeopleService& people, obs::Observer* observer, core::Env& env)
    : index_(index),
      indexer_(indexer),
      pages_(pages),
      tokens_(tokens),
      guests_(guests),
      people_(people),
      obs_(observer ? observer : &nopObserver),
      env_(env),
      ownVersions_(std::make_unique<services::VersionService>(pages.Lib(), indexer)) {
  // Handlers use `versions_`. It is set here to the owned service, after `ownVersions_` has been
  // built.
  versions_ = ownVersions_.get();
}

// The clock comes from `env_`, so every "now" check here (token expiry, analytics' default day)
// follows it.
core::Time Server::now() const { return env_.Now(); }

// Until this is called, `audit_` is null and `ListAudit` answers an empty array. `trusted` is the
// list of prefixes that `actor` passes to `ClientNetwork` together with X-Forwarded-For.
void Server::SetAudit(services::AuditService* audit, std::vector<http::IPPrefix> trusted) {
  audit_ = audit;
  trusted_ = std::move(trusted);
}

services::Actor Server::actor(const http::Request& r, const Principal& p) const {
  std::string forwarded;
  for (const auto& line : r.Headers().Values("X-Forwarded-For")) {
    if (!forwarded.empty()) forwarded += ",";
    forwarded += line;
  }
  return services::Actor(p.UserID, http::ClientNetwork(r.RemoteAddr(), forwarded, trusted_));
}

void Server::Search(http::ResponseWriter& w, http::Request& r, const SearchParams& p) {
  if (!requirePrincipal(w, r)) return;
  // The query is trimmed before it is measured and searched, so "  go " is searched and
  // highlighted as "go".
  std::string q(core::TrimSpace(p.Q));
  // Length is counted in code points, not bytes: "héllo" counts as 5 though it takes 6 bytes in
  // UTF-8. A query of only spaces trims to 0 and is refused.
  size_t chars = core::CodePointCount(q);
  if (chars < 1 || chars > kMaxQueryChars) {
    return badRequest(w, "q must be between 1 and 500 characters");
  }
  std::string product = p.Product.value_or("");
  std::string version = p.Version.value_or("");
  // A version filter only makes sense inside a product.
  if (!version.empty() && product.empty()) return badRequest(w, "version requires product");
  // Default page size 20, allowed from 1 to 100. The offset has a lower bound of 0 and no upper
  // bound.
  int64_t limit = 20;
  if (p.Limit) {
    if (*p.Limit < 1 || *p.Limit > 100) return badRequest(w, "limit must be between 1 and 100");
    limit = *p.Limit;
  }
  int64_t offset = 0;
  if (p.Offset) {
    if (*p.Offset < 0) return badRequest(w, "offset must not be negative");
    offset = *p.Offset;
  }

  // The query is labelled "api". Versions are ranked from the indexer's current catalog, and the
  // synonym and search-log services come from `reports_`.
  auto res = services::Search(index_, *obs_, "api",
                              {.Text = q,
                               .Product = product,
                               .Version = version,
                               .Book = p.Book.value_or(""),
                               .Limit = limit,
                               .Offset = offset,
                               .Rank = services::RankVersions(indexer_.Catalog())},
                              {.Synonyms = reports_.Synonyms, .Log = reports_.SearchLog});
  if (!res) {
    // Only an unavailable index becomes 503; every other search failure becomes an internal error.
    if (res.error().Is(search::ErrIndexUnavailable)) {
      writeProblem(w, 503, "Search unavailable",
                   "The search index is being rebuilt, try again shortly.", "index-unavailable");
      return;
    }
    return writeInternalError(w, res.error());
  }

  ojson hits = ojson::array();
  for (const auto& h : res->Hits) hits.push_back(hitJSON(h, q));
  ojson body;
  body["fuzzy"] = res->Fuzzy;
  body["grouped"] = res->Grouped;
  body["hits"] = std::move(hits);
  // When results are grouped, "pages" is the result's own page count; otherwise it repeats the
  // total.
  body["pages"] = res->Grouped ? res->Pages : res->Total;
  body["partial"] = res->Partial;
  body["products"] = facetsJSON(res->Products);
  body["suggestion"] = textOrNull(res->Suggestion);
  // The search time is truncated to whole milliseconds.
  body["tookMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(res->Took).count();
  body["total"] = res->Total;
  body["versions"] = facetsJSON(res->Versions);
  writeJSON(w, 200, body);
}

void Server::ListProducts(http::ResponseWriter& w, http::Request& r) {
  if (!requirePrincipal(w, r)) return;
  ojson products = ojson::array();
  // With no catalog loaded, the answer is 200 with an empty array, not an error.
  if (auto cat = indexer_.Catalog()) {
    for (const auto& prod : cat->Products()) {
      ojson versions = ojson::array();
      for (const auto& ver : prod.Versions) {
        ojson books = ojson::array();
        for (const auto& b : ver.Books) {
          // A book's "pages" is the number of its table-of-contents items.
          books.push_back(ojson{
              {"id", b.ID}, {"pages", static_cast<int64_t>(b.Items.size())}, {"title", b.Title}});
        }
        versions.push_back(ojson{{"books", std::move(books)}, {"name", ver.Name}});
      }
      products.push_back(ojson{{"name", prod.Name}, {"versions", std::move(versions)}});
    }
  }
  writeJSON(w, 200, products);
}

void Server::GetToc(http::ResponseWriter& w, http::Request& r, const std::string& product,
                    const std::string& version, const GetTocParams& p) {
  if (!requirePrincipal(w, r)) return;
  // `found` points into the catalog held by `cat`, so `cat` has to stay alive until the response
  // is built.
  auto cat = indexer_.Catalog();
  const docs::Version* found = nullptr;
  if (cat) {
    for (const auto& prod : cat->Products()) {
      if (prod.Name != product) continue;
      for (const auto& ver : prod.Versions) {
        // The loops do not stop at a match: if a product or version name repeats, the last match
        // wins.
        if (ver.Name == version) found = &ver;
      }
    }
  }
  // A missing catalog also ends here as 404.
  if (!found) return writeProblem(w, 404, "Not found", "unknown product or version", "not-found");
  ojson books = ojson::array();
  for (const auto& b : found->Books) {
    if (p.Book && b.ID != *p.Book) continue;
    books.push_back(ojson{{"id", b.ID}, {"items", tocItemsJSON(b.Items)}, {"title", b.Title}});
  }
  // "unknown book" is only reported when a book was asked for and none matched. Without a filter,
  // a version with no books gives 200 with [].
  if (p.Book && books.empty()) {
    return writeProblem(w, 404, "Not found", "unknown book", "not-found");
  }
  writeJSON(w, 200, books);
}

void Server::GetPage(http::ResponseWriter& w, http::Request& r, const std::string& product,
                     const std::string& version, const std::string& slug, const GetPageParams& p) {
  if (!requirePrincipal(w, r)) return;
  // Defaults to "html". Only the "content" field depends on the format: "raw" sends the source
  // text, "html" the rendered text. "contentFormat" echoes the choice, while "format" is the
  // page's own field.
  std::string format = p.Format.value_or("html");
  if (format != "html" && format != "raw") return badRequest(w, "format must be html or raw");
  auto page = pages_.Get(product, version, slug);
  if (!page) {
    writeError(w, page.error());
    return;
  }
  ojson j;
  j["book"] = page->Book;
  j["content"] = format == "raw" ? page->Raw : page->HTML;
  j["contentFormat"] = format;
  j["fetched"] = page->Fetched;
  j["format"] = page->Format;
  j["next"] = textOrNull(page->Next);
  j["previous"] = textOrNull(page->Prev);
  j["product"] = page->Product;
  j["slug"] = page->Slug;
  j["source"] = page->Source;
  j["title"] = page->Title;
  j["version"] = page->Version;
  writeJSON(w, 200, j);
}

void Server::GetIndexStatus(http::ResponseWriter& w, http::Request& r) {
  // Needs full scope rather than admin. "current" and "last" are null when there is no such run.
  if (!requireFullScope(w, r)) return;
  auto st = indexer_.Status(r.Context());
  if (!st) return writeInternalError(w, st.error());
  ojson recent = ojson::array();
  for (const auto& run : st->Recent) recent.push_back(runJSON(run));
  ojson j;
  j["current"] = st->Current ? runJSON(*st->Current) : ojson(nullptr);
  j["documents"] = st->Documents;
  j["last"] = st->Last ? runJSON(*st->Last) : ojson(nullptr);
  j["processed"] = st->Processed;
  j["recent"] = std::move(recent);
  j["running"] = st->Running;
  j["total"] = st->Total;
  writeJSON(w, 200, j);
}

void Server::StartIndexRun(http::ResponseWriter& w, http::Request& r) {
  const Principal* p = requireAdmin(w, r);
  if (!p) return;
  // The mode defaults to incremental. A request without a body skips decoding entirely.
  std::optional<services::RunMode> mode = services::RunMode::kIncremental;
  if (declaresBody(r)) {
    IndexRunCreate in;
    if (!decodeJSON(r, in)) return writeInvalidBody(w);
    // A mode that is present but not recognised makes `ParseRunMode` return empty, which the check
    // below turns into 400. An absent mode keeps incremental.
    if (in.Mode) mode = services::ParseRunMode(*in.Mode);
  }
  if (!mode) return badRequest(w, "mode must be incremental or full");
  // The run goes on after the response: it must not end with the request's context.
  auto run =
      indexer_.Start(core::Context::Background(), *mode, services::RunTrigger::kAPI, actor(r, *p));
  // `ErrIndexRunning` becomes 409. The 202 below carries the run as it stood when it started.
  if (!run) {
    if (run.error().Is(services::ErrIndexRunning)) {
      writeProblem(w, 409, "Conflict", "An index run is already in progress.", "index-running");
      return;
    }
    return writeInternalError(w, run.error());
  }
  writeJSON(w, 202, runJSON(*run));
}

void Server::ListGuestCodes(http::ResponseWriter& w, http::Request& r) {
  if (!requireAdmin(w, r)) return;
  auto codes = guests_.List(r.Context());
  if (!codes) return writeInternalError(w, codes.error());
  ojson a = ojson::array();
  for (const auto& c : *codes) a.push_back(guestCodeJSON(c, r));
  writeJSON(w, 200, a);
}

void Server::CreateGuestCode(http::ResponseWriter& w, http::Request& r) {
  const Principal* p = requireAdmin(w, r);
  if (!p) return;
  GuestCodeCreate in;
  if (!decodeJSON(r, in)) return writeInvalidBody(w);
  // The scope in the body is converted with `AccessScope::Of`. Validation failures come back from
  // the service and are mapped by `writeError`.
  auto code = guests_.Create(r.Context(),
                             {.Label = in.Label,
                              .ExpiresAt = in.ExpiresAt,
                              .Scope = services::AccessScope::Of(in.Scope),
                              .MaxUses = in.MaxUses},
                             actor(r, *p));
  if (!code) {
    writeError(w, code.error());
    return;
  }
  writeJSON(w, 201, guestCodeJSON(*code, r));
}

void Server::RevokeGuestCode(http::ResponseWriter& w, http::Request& r, int64_t codeId) {
  const Principal* p = requireAdmin(w, r);
  if (!p) return;
  auto st = guests_.Revoke(r.Context(), codeId, actor(r, *p));
  if (!st) {
    writeError(w, st.error());
    return;
  }
  // Success has no body.
  w.WriteHeader(204);
}

void Server::ListTokens(http::ResponseWriter& w, http::Request& r) {
  const Principal* p = requireFullScope(w, r);
  if (!p) return;
  // Lists only the caller's own tokens, keyed by the principal's user id.
  auto tokens = tokens_.List(r.Context(), p->UserID);
  if (!tokens) return writeInternalError(w, tokens.error());
  ojson a = ojson::array();
  for (const auto& t : *tokens) a.push_back(tokenJSON(t));
  writeJSON(w, 200, a);
}

void Server::CreateToken(http::ResponseWriter& w, http::Request& r) {
  const Principal* p = requireAdmin(w, r);
  if (!p) return;
  PersonalAccessTokenCreate in;
  if (!decodeJSON(r, in)) return writeInvalidBody(w);
  // The comparison is negated, so an expiry exactly equal to now is refused along with past ones.
  if (!(in.ExpiresAt > now())) return badRequest(w, "expiresAt must be in the future");
  // The upper bound is `kLatestTime`, shown in the message in its database time form.
  if (in.ExpiresAt > core::kLatestTime) {
    return badRequest(w, "expiresAt must not be after " + core::FormatDBTime(core::kLatestTime));
  }
  auto created = tokens_.Create(r.Context(), actor(r, *p), in.ExpiresAt, in.Name, in.Scope);
  if (!created) {
    writeError(w, created.error());
    return;
  }
  ojson j = tokenJSON(created->Record);
  // The token text appears only in this creation response; `tokenJSON` never includes it.
  j["token"] = created->Text;
  writeJSON(w, 201, j);
}

void Server::RevokeToken(http::ResponseWriter& w, http::Request& r, int64_t tokenId) {
  const Principal* p = requireFullScope(w, r);
  if (!p) return;
  auto st = tokens_.Revoke(r.Context(), tokenId, actor(r, *p));
  // Every revoke failure is written as an internal error, whereas `RevokeGuestCode` maps its
  // errors through `writeError`.
  if (!st) return writeInternalError(w, st.error());
  w.WriteHeader(204);
}

void Server::ListUsers(http::ResponseWriter& w, http::Request& r) {
  if (!requireAdmin(w, r)) return;
  auto people = people_.List(r.Context());
  if (!people) return writeInternalError(w, people.error());
  ojson a = ojson::array();
  for (const auto& p : *people) a.push_back(personJSON(p));
  writeJSON(w, 200, a);
}

void Server::EndUserSessions(http::ResponseWriter& w, http::Request& r, const std::string& userId) {
  const Principal* p = requireAdmin(w, r);
  if (!p) return;
  auto n = people_.EndSessions(r.Context(), userId, actor(r, *p));
  if (!n) return writeError(w, n.error());
  // Answers with the number the service returns under "ended"; `RevokeUserTokens` does the same
  // under "revoked".
  writeJSON(w, 200, ojson{{"ended", *n}});
}

void Server::RevokeUserTokens(http::ResponseWriter& w, http::Request& r,
                              const std::string& userId) {
  const Principal* p = requireAdmin(w, r);
  if (!p) return;
  auto n = people_.RevokeTokens(r.Context(), userId, actor(r, *p));
  if (!n) return writeError(w, n.error());
  writeJSON(w, 200, ojson{{"revoked", *n}});
}

void Server::ListAudit(http::ResponseWriter& w, http::Request& r, const ListAuditParams& params) {
  if (!requireAdmin(w, r)) return;
  // Default 50, allowed from 1 to 500.
  int64_t limit = 50;
  if (params.Limit) {
    if (*params.Limit < 1 || *params.Limit > 500) {
      return badRequest(w, "limit must be between 1 and 500");
    }
    limit = *params.Limit;
  }
  // An absent "before" is passed as 0 below. Since values below 1 are refused here, a client can
  // never send 0.
  if (params.Before && *params.Before < 1) return badRequest(w, "before must be positive");
  ojson a = ojson::array();
  // Without an audit service, valid requests get 200 with [], after the parameters have been
  // checked.
  if (audit_ != nullptr) {
    // Absent filters are passed as empty strings; "person" filters on the actor id.
    auto entries = audit_->List(r.Context(), {.Action = params.Action.value_or(""),
                                              .ActorID = params.Person.value_or(""),
                                              .BeforeID = params.Before.value_or(0),
                                              .Limit = limit});
    if (!entries) return writeInternalError(w, entries.error());
    for (const auto& e : *entries) a.push_back(auditJSON(e));
  }
  writeJSON(w, 200, a);
}

}  // namespace tessary::api

namespace tessary::api {

namespace {

std::string_view changeName(docs::Change c) {
  switch (c) {
    case docs::Change::kSame:
      return "same";
    case docs::Change::kAdded:
      return "added";
    case docs::Change::kRemoved:
      return "removed";
    case docs::Change::kChanged:
      return "changed";
  }
  // Any value outside the four named kinds is reported as "same".
  return "same";
}

// The rows of a comparison, each run of unchanged blocks as its count.
ojson diffRowsJSON(const docs::BlockDiff& d) {
  ojson rows = ojson::array();
  // `i` is advanced inside the body: by the length of the run for same rows, by one otherwise.
  for (size_t i = 0; i < d.Rows.size();) {
    const docs::DiffRow& r = d.Rows[i];
    if (r.Kind == docs::Change::kSame) {
      size_t j = i;
      while (j < d.Rows.size() && d.Rows[j].Kind == docs::Change::kSame) ++j;
      rows.push_back(ojson{{"count", static_cast<int64_t>(j - i)}, {"kind", "same"}});
      i = j;
      continue;
    }
    ojson row;
    row["kind"] = std::string(changeName(r.Kind));
    // Added rows carry only "new", removed rows only "old", and changed rows carry both plus their
    // word pieces.
    if (r.Kind != docs::Change::kAdded) row["old"] = r.Old;
    if (r.Kind != docs::Change::kRemoved) row["new"] = r.New;
    if (r.Kind == docs::Change::kChanged) {
      ojson words = ojson::array();
      for (const docs::WordPiece& w : r.Words) {
        words.push_back(ojson{{"kind", std::string(changeName(w.Kind))}, {"text", w.Text}});
      }
      row["words"] = std::move(words);
    }
    rows.push_back(std::move(row));
    ++i;
  }
  return rows;
}

}  // namespace

void Server::GetDiff(http::ResponseWriter& w, http::Request& r, const std::string& product,
                     const std::string& from, const std::string& to, const std::string& slug) {
  if (!requirePrincipal(w, r)) return;
  auto cmp = versions_->Compare(product, from, to, slug);
  if (!cmp) {
    // Only `ErrNotFound` becomes 404; other comparison failures become internal errors.
    if (cmp.error().Is(services::ErrNotFound)) {
      return writeProblem(w, 404, "Not found", "unknown product, version or page", "not-found");
    }
    return writeInternalError(w, cmp.error());
  }
  ojson j;
  j["bounded"] = cmp->Diff.Bounded;
  j["changedBlocks"] = cmp->Diff.Changed();
  j["from"] = cmp->From;
  j["inFrom"] = cmp->InFrom;
  j["inTo"] = cmp->InTo;
  j["product"] = cmp->Product;
  j["rows"] = diffRowsJSON(cmp->Diff);
  j["slug"] = cmp->Slug;
  j["title"] = cmp->Title;
  j["to"] = cmp->To;
  j["url"] = docs::DiffPath(cmp->Product, cmp->From, cmp->To, cmp->Slug);
  writeJSON(w, 200, j);
}

void Server::GetChanges(http::ResponseWriter& w, http::Request& r, const std::string& product,
                        const std::string& from, const std::string& to) {
  if (!requirePrincipal(w, r)) return;
  auto changes = versions_->Changes(product, from, to);
  if (!changes) {
    if (changes.error().Is(services::ErrNotFound)) {
      return writeProblem(w, 404, "Not found", "unknown product or version", "not-found");
    }
    return writeInternalError(w, changes.error());
  }
  const services::VersionChanges& c = *changes;
  // Changed pages link to the diff, both the web path and "/api/diff/…" with each segment escaped.
  // Other pages link to the reading path in `version`: added pages use the target version and
  // removed pages the source version.
  auto list = [&](const std::vector<services::PageChange>& pages, std::string_view version,
                  bool changed) {
    ojson a = ojson::array();
    for (const auto& p : pages) {
      ojson j;
      if (changed) {
        j["apiUrl"] = "/api/diff/" + core::PathEscape(c.Product) + "/" + core::PathEscape(c.From) +
                      "/" + core::PathEscape(c.To) + "/" + core::PathEscape(p.Slug);
        j["changedBlocks"] = p.ChangedBlocks;
      }
      j["slug"] = p.Slug;
      j["title"] = p.Title;
      j["url"] = changed ? docs::DiffPath(c.Product, c.From, c.To, p.Slug)
                         : docs::ReadPath(c.Product, version, p.Slug);
      a.push_back(std::move(j));
    }
    return a;
  };
  ojson j;
  j["added"] = list(c.Added, c.To, false);
  j["changed"] = list(c.Changed, c.To, true);
  j["from"] = c.From;
  j["product"] = c.Product;
  j["removed"] = list(c.Removed, c.From, false);
  j["to"] = c.To;
  j["unchanged"] = c.Unchanged;
  writeJSON(w, 200, j);
}

// ---- Operators' reports ------------------------------------------------------------------------

namespace {

// The answer of a report whose service is not configured.
void unavailable(http::ResponseWriter& w) {
  writeProblem(w, 503, "Service unavailable", "This report is not available.", "unavailable");
}

// limit: 1 to 500, default 50; offset: 0 or more. False after answering 400.
bool pageOf(http::ResponseWriter& w, const PageParams& p, int64_t& limit, int64_t& offset) {
  // Defaults are applied before the checks, so a missing value always passes. The cap here is 500,
  // while `Search` caps at 100.
  limit = p.Limit.value_or(50);
  offset = p.Offset.value_or(0);
  if (limit < 1 || limit > 500) {
    badRequest(w, "limit must be between 1 and 500");
    return false;
  }
  if (offset < 0) {
    badRequest(w, "offset must not be negative");
    return false;
  }
  return true;
}

ojson synonymGroupJSON(const services::SynonymGroup& g) {
  ojson j;
  j["createdAt"] = timeText(g.CreatedAt);
  j["id"] = g.ID;
  j["updatedAt"] = timeText(g.UpdatedAt);
  j["words"] = stringsJSON(g.Words);
  return j;
}

ojson figuresJSON(const std::vector<services::QueryFigure>& figures) {
  ojson a = ojson::array();
  for (const auto& f : figures) {
    a.push_back(ojson{{"opened", f.Opened},
                      {"query", f.Query},
                      {"searches", f.Searches},
                      {"zeroHits", f.ZeroHits}});
  }
  return a;
}

// "limit" and "offset" echo the values the result reports, not the request.
ojson indexProblemsJSON(const services::IndexRunProblems& p) {
  ojson problems = ojson::array();
  for (const auto& x : p.Problems) {
    problems.push_back(ojson{{"id", x.ID},
                             {"message", x.Message},
                             {"path", x.Path},
                             {"severity", x.Severity},
                             {"step", x.Step}});
  }
  ojson j;
  j["errors"] = p.Errors;
  j["limit"] = p.Limit;
  j["offset"] = p.Offset;
  j["problems"] = std::move(problems);
  j["run"] = runJSON(p.Run);
  j["warnings"] = p.Warnings;
  return j;
}

}  // namespace

void Server::ListIndexRunProblems(http::ResponseWriter& w, http::Request& r, int64_t runId,
                                  const PageParams& params) {
  if (!requireAdmin(w, r)) return;
  // The order of checks is admin, then availability, then paging. A run id below 1 then gets 404
  // with an empty detail, without calling the service.
  if (reports_.Index == nullptr) return unavailable(w);
  int64_t limit = 0, offset = 0;
  if (!pageOf(w, params, limit, offset)) return;
  if (runId < 1) return writeProblem(w, 404, "Not found", "", "not-found");
  auto p = reports_.Index->Problems(r.Context(), runId, limit, offset);
  if (!p) return writeError(w, p.error());
  writeJSON(w, 200, indexProblemsJSON(*p));
}

void Server::ListBrokenLinks(http::ResponseWriter& w, http::Request& r, const PageParams& params) {
  if (!requireAdmin(w, r)) return;
  if (reports_.Index == nullptr) return unavailable(w);
  int64_t limit = 0, offset = 0;
  if (!pageOf(w, params, limit, offset)) return;
  auto rep = reports_.Index->BrokenLinks(r.Context(), limit, offset);
  if (!rep) return writeInternalError(w, rep.error());
  ojson versions = ojson::array();
  for (const auto& v : rep->Versions) {
    versions.push_back(ojson{
        {"links", v.Links}, {"pages", v.Pages}, {"product", v.Product}, {"version", v.Version}});
  }
  // `name` sets the key of each count's name: "page" for `byPage` and "target" for `byTarget`.
  auto counts = [](const std::vector<services::BrokenLinkCount>& list, std::string_view name) {
    ojson a = ojson::array();
    for (const auto& c : list) {
      ojson j;
      j["links"] = c.Links;
      j[std::string(name)] = c.Name;
      j["product"] = c.Product;
      j["version"] = c.Version;
      a.push_back(std::move(j));
    }
    return a;
  };
  ojson links = ojson::array();
  for (const auto& l : rep->Links) {
    links.push_back(ojson{{"kind", l.Kind},
                          {"message", l.Message},
                          {"page", l.Page},
                          {"product", l.Product},
                          {"resolved", l.Resolved},
                          {"target", l.Target},
                          {"text", l.Text},
                          {"url", docs::ReadPath(l.Product, l.Version, l.Page)},
                          {"version", l.Version}});
  }
  ojson j;
  j["byPage"] = counts(rep->ByPage, "page");
  j["byTarget"] = counts(rep->ByTarget, "target");
  j["limit"] = rep->Limit;
  j["links"] = std::move(links);
  j["offset"] = rep->Offset;
  // "run" is null when the report has no run.
  j["run"] = rep->Run ? runJSON(*rep->Run) : ojson(nullptr);
  j["total"] = rep->Total;
  j["versions"] = std::move(versions);
  writeJSON(w, 200, j);
}

void Server::ListSynonymGroups(http::ResponseWriter& w, http::Request& r) {
  if (!requireAdmin(w, r)) return;
  if (reports_.Synonyms == nullptr) return unavailable(w);
  auto groups = reports_.Synonyms->List(r.Context());
  if (!groups) return writeInternalError(w, groups.error());
  ojson a = ojson::array();
  for (const auto& g : *groups) a.push_back(synonymGroupJSON(g));
  writeJSON(w, 200, a);
}

void Server::CreateSynonymGroup(http::ResponseWriter& w, http::Request& r) {
  const Principal* p = requireAdmin(w, r);
  if (!p) return;
  if (reports_.Synonyms == nullptr) return unavailable(w);
  SynonymGroupWrite in;
  if (!decodeJSON(r, in)) return writeInvalidBody(w);
  // The words are passed to the service as sent. Its errors, for example validation failures, are
  // mapped by `writeError`, and success is 201.
  auto g = reports_.Synonyms->Create(r.Context(), in.Words, actor(r, *p));
  if (!g) return writeError(w, g.error());
  writeJSON(w, 201, synonymGroupJSON(*g));
}

void Server::UpdateSynonymGroup(http::ResponseWriter& w, http::Request& r, int64_t groupId) {
  const Principal* p = requireAdmin(w, r);
  if (!p) return;
  if (reports_.Synonyms == nullptr) return unavailable(w);
  SynonymGroupWrite in;
  if (!decodeJSON(r, in)) return writeInvalidBody(w);
  // `Update` answers 200 with the group as stored; `Delete` below answers 204 with no body.
  auto g = reports_.Synonyms->Update(r.Context(), groupId, in.Words, actor(r, *p));
  if (!g) return writeError(w, g.error());
  writeJSON(w, 200, synonymGroupJSON(*g));
}

void Server::DeleteSynonymGroup(http::ResponseWriter& w, http::Request& r, int64_t groupId) {
  const Principal* p = requireAdmin(w, r);
  if (!p) return;
  if (reports_.Synonyms == nullptr) return unavailable(w);
  if (auto st = reports_.Synonyms->Delete(r.Context(), groupId, actor(r, *p)); !st) {
    return writeError(w, st.error());
  }
  w.WriteHeader(204);
}

void Server::GetSearchAnalytics(http::ResponseWriter& w, http::Request& r,
                                const GetSearchAnalyticsParams& params) {
  if (!requireAdmin(w, r)) return;
  if (reports_.SearchLog == nullptr) return unavailable(w);
  // Today is `now()` floored to a whole day. It is the default for "to".
  const auto today = std::chrono::floor<std::chrono::days>(now());
  auto to =
      params.To ? services::ParseDay(*params.To) : std::optional<std::chrono::sys_days>(today);
  if (!to) return badRequest(w, "to must be a day such as 2026-01-31");
  // Without "from", the window is 30 days counting both ends: "to" day D gives "from" D minus 29
  // days. The two days are not compared with each other here.
  auto from = params.From ? services::ParseDay(*params.From)
                          : std::optional<std::chrono::sys_days>(*to - std::chrono::days(29));
  if (!from) return badRequest(w, "from must be a day such as 2026-01-01");
  // Default 20, allowed from 1 to 100. The days are passed to the report as text made by
  // `DayText`.
  const int64_t limit = params.Limit.value_or(20);
  if (limit < 1 || limit > 100) return badRequest(w, "limit must be between 1 and 100");
  auto rep = reports_.SearchLog->Report(r.Context(), services::DayText(*from),
                                        services::DayText(*to), limit);
  if (!rep) return writeInternalError(w, rep.error());
  ojson days = ojson::array();
  for (const auto& d : rep->Days) {
    days.push_back(ojson{
        {"day", d.Day}, {"opened", d.Opened}, {"searches", d.Searches}, {"zeroHits", d.ZeroHits}});
  }
  ojson j;
  j["days"] = std::move(days);
  // "enabled" comes from the search log itself and is reported alongside the figures.
  j["enabled"] = reports_.SearchLog->Enabled();
  j["from"] = rep->From;
  j["noHits"] = figuresJSON(rep->NoHits);
  j["opened"] = rep->Opened;
  j["searches"] = rep->Searches;
  j["to"] = rep->To;
  j["top"] = figuresJSON(rep->Top);
  j["unopened"] = figuresJSON(rep->Unopened);
  j["zeroHits"] = rep->ZeroHits;
  writeJSON(w, 200, j);
}

}  // namespace tessary::api
