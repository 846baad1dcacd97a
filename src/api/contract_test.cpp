// The contract: the OpenAPI document against the routes, a real OpenAPI 3.1 validator, and
// answers of the operations checked against the document's schemas.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "api/testing/test_fixture.h"
#include "core/strings.h"
#include "core/timefmt.h"

namespace tessary::api {
namespace {

using ojson = nlohmann::ordered_json;

// The tree root comes from TESSARY_SOURCE_DIR, else the current directory, so without the variable
// the file-reading tests must run from the root.
std::string sourceDir() {
  const char* d = std::getenv("TESSARY_SOURCE_DIR");
  return d ? d : ".";
}

// A missing file leaves the stream empty, and ojson::parse then throws, which fails whichever test
// called this.
ojson storedDocument() {
  std::ifstream in(sourceDir() + "/src/api/openapi.json");
  std::stringstream ss;
  ss << in.rdbuf();
  return ojson::parse(ss.str());
}

// The document GetSpec returns must equal the stored file as parsed JSON, so the served spec and
// openapi.json cannot drift apart.
TEST(ContractTest, EmbeddedDocumentIsTheStoredOne) {
  auto doc = GetSpec();
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  EXPECT_EQ(*doc, storedDocument());
  EXPECT_EQ((*doc)["openapi"], "3.1.0");
  EXPECT_EQ((*doc)["info"]["title"], "tessary API");
  EXPECT_EQ((*doc)["info"]["version"], "0.1.0");
  EXPECT_EQ((*doc)["servers"][0]["url"], "/");
}

// Each operation becomes one "METHOD path operationId" string on both sides, so any route whose
// method, path or id differs from the document appears as a set difference.
TEST(ContractTest, EveryRouteIsDocumentedAndEveryOperationRouted) {
  auto doc = storedDocument();
  std::set<std::string> documented;
  for (const auto& [path, item] : doc["paths"].items()) {
    for (const auto& [method, op] : item.items()) {
      std::string m = method;
      // The document's keys are lowercase methods such as "get", while the routes use "GET", so
      // the document side is uppercased before comparing.
      for (auto& c : m) c = core::ASCIIUpperChar(c);
      documented.insert(m + " " + path + " " + op["operationId"].get<std::string>());
    }
  }
  std::set<std::string> routed;
  for (const auto& r : OperationRoutes()) {
    routed.insert(std::string(r.Method) + " " + std::string(r.Path) + " " +
                  std::string(r.OperationID));
  }
  // The fixed count also catches two routes that collapse into one identical string, which the set
  // comparison alone would hide.
  EXPECT_EQ(routed.size(), 25u);
  EXPECT_EQ(documented, routed);

  std::set<std::string> schemas;
  for (const auto& [name, _] : doc["components"]["schemas"].items()) schemas.insert(name);
  // The schema and parameter names are pinned exactly, so adding or removing a component means
  // editing these lists too.
  EXPECT_EQ(schemas, (std::set<std::string>{"AuditEntry",
                                            "Book",
                                            "BookSummary",
                                            "BrokenLink",
                                            "BrokenLinkReport",
                                            "DiffRow",
                                            "FacetCount",
                                            "GuestCode",
                                            "GuestCodeCreate",
                                            "GuestCodeScope",
                                            "IndexProblem",
                                            "IndexRun",
                                            "IndexRunCreate",
                                            "IndexRunProblems",
                                            "IndexStatus",
                                            "Page",
                                            "PageChange",
                                            "PageDiff",
                                            "Person",
                                            "PersonalAccessToken",
                                            "PersonalAccessTokenCreate",
                                            "PersonalAccessTokenCreated",
                                            "Problem",
                                            "Product",
                                            "QueryFigures",
                                            "SearchAnalytics",
                                            "SearchHit",
                                            "SearchResult",
                                            "SynonymGroup",
                                            "SynonymGroupWrite",
                                            "TocItem",
                                            "Version",
                                            "VersionChanges"}));
  std::set<std::string> params;
  for (const auto& [name, _] : doc["components"]["parameters"].items()) params.insert(name);
  EXPECT_EQ(params,
            (std::set<std::string>{"CodeId", "FromVersion", "GroupId", "PageSlug", "ProductName",
                                   "RunId", "ToVersion", "TokenId", "UserId", "VersionName"}));
  EXPECT_EQ(doc["components"]["securitySchemes"]["bearerAuth"]["scheme"], "bearer");
  EXPECT_EQ(doc["security"], ojson::parse(R"([{"bearerAuth":[]}])"));
}

// Runs the Node validation script on the stored document. The test is skipped, not failed, when
// the validator package or node itself is absent.
TEST(ContractTest, ValidatesWithARealOpenAPIValidator) {
  std::string dir = sourceDir() + "/tests/api";
  if (!std::filesystem::exists(dir + "/node_modules/@apidevtools/swagger-parser") ||
      std::system("node --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "the OpenAPI validator is not installed: run scripts/install-deps.sh";
  }
  // stderr is merged into the captured output so that the validator's messages appear in the
  // assertion text.
  std::string cmd = "node " + dir + "/validate.mjs " + sourceDir() + "/src/api/openapi.json 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof(buf), p)) out.append(buf, n);
  // pclose gives the command's wait status, so any nonzero exit of the script fails the test.
  int rc = pclose(p);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_TRUE(out.starts_with("valid: tessary API 0.1.0 (OpenAPI 3.1.0)")) << out;
}

// Checks `v` against a schema of the document: types, required and declared members (a member
// the schema does not declare is an error too), enums, bounds, date-time text, $ref and anyOf.
void checkSchema(const ojson& doc, const ojson& schema, const ojson& v, const std::string& at,
                 std::vector<std::string>& errs) {
  // Only references into components/schemas are followed. ASSERT_TRUE in a void function returns
  // from this call, so a foreign reference fails the test and checks nothing further here.
  if (schema.contains("$ref")) {
    std::string ref = schema["$ref"];
    const std::string prefix = "#/components/schemas/";
    ASSERT_TRUE(ref.starts_with(prefix)) << ref;
    return checkSchema(doc, doc["components"]["schemas"][ref.substr(prefix.size())], v, at, errs);
  }
  // Each alternative collects errors in its own vector, and the first one that produces none
  // accepts the value. Example: anyOf [{"$ref":"#/components/schemas/Page"},{"type":"null"}] with
  // v = null gives errors for Page, then none for null, so v is accepted. If no alternative
  // accepts the value, a single "matches no alternative" error replaces all their errors.
  if (schema.contains("anyOf")) {
    for (const auto& alt : schema["anyOf"]) {
      std::vector<std::string> e;
      checkSchema(doc, alt, v, at, e);
      if (e.empty()) return;
    }
    errs.push_back(at + ": matches no alternative");
    return;
  }
  if (schema.contains("type")) {
    std::vector<std::string> types;
    // "type" may be one name or an array such as ["string","null"], and the value passes if it
    // fits any listed type.
    if (schema["type"].is_array()) {
      for (const auto& t : schema["type"]) types.push_back(t);
    } else {
      types.push_back(schema["type"]);
    }
    auto is = [&](const std::string& t) {
      if (t == "null") return v.is_null();
      if (t == "string") return v.is_string();
      // "integer" accepts only an integer-stored JSON number, so 2.0 parsed as a float fails it,
      // while "number" accepts both.
      if (t == "integer") return v.is_number_integer();
      if (t == "number") return v.is_number();
      if (t == "boolean") return v.is_boolean();
      if (t == "array") return v.is_array();
      if (t == "object") return v.is_object();
      return false;
    };
    bool ok = false;
    for (const auto& t : types) ok = ok || is(t);
    // On a type mismatch the remaining checks are skipped for this value, so one wrong type yields
    // exactly one error.
    if (!ok) {
      errs.push_back(at + ": " + v.dump() + " is not " + schema["type"].dump());
      return;
    }
  }
  // A null value has already passed the type check, or the schema has no type; none of the later
  // rules apply to null.
  if (v.is_null()) return;
  if (schema.contains("enum") &&
      std::find(schema["enum"].begin(), schema["enum"].end(), v) == schema["enum"].end()) {
    errs.push_back(at + ": " + v.dump() + " not in " + schema["enum"].dump());
  }
  if (v.is_string() && schema.value("format", "") == "date-time" &&
      !core::ParseRFC3339(v.get<std::string>())) {
    errs.push_back(at + ": not a date-time");
  }
  // Only "minimum" is enforced among numeric bounds, compared as JSON numbers.
  if (v.is_number() && schema.contains("minimum") && v < schema["minimum"]) {
    errs.push_back(at + ": below the minimum");
  }
  if (v.is_object()) {
    // Each required name that is absent is reported. Each present member is then checked against
    // its declared property; if undeclared, it is checked against additionalProperties when the
    // schema has that key, and otherwise it is reported as undeclared.
    for (const auto& r : schema.value("required", ojson::array())) {
      if (!v.contains(r)) errs.push_back(at + ": missing " + r.dump());
    }
    const auto props = schema.value("properties", ojson::object());
    for (const auto& [k, mv] : v.items()) {
      if (!props.contains(k) && schema.contains("additionalProperties")) {
        checkSchema(doc, schema["additionalProperties"], mv, at + "." + k, errs);
        continue;
      }
      if (!props.contains(k)) {
        errs.push_back(at + ": undeclared member " + k);
        continue;
      }
      checkSchema(doc, props[k], mv, at + "." + k, errs);
    }
  }
  if (v.is_array() && schema.contains("items")) {
    for (size_t i = 0; i < v.size(); ++i) {
      // The path grows with the index, e.g. "/api/search?q=kettle.hits[0].version", so an error
      // names the exact element.
      checkSchema(doc, schema["items"], v[i], at + "[" + std::to_string(i) + "]", errs);
    }
  }
}

// Checks operations against the stored document rather than against GetSpec, which the first test
// has already tied to it.
class ResponsesMatchTheContract : public testing::APITest {
 protected:
  // Serves the request and checks the answer against the response the document declares for
  // its operation and status (or "default").
  ojson Check(const std::string& method, const std::string& target, const std::string& path,
              int want, const std::string& token, const std::string& body = "") {
    auto w = Do(method, target, token, body);
    EXPECT_EQ(w.Code(), want) << target << ": " << w.Body();
    const std::string m = core::ASCIILower(method);
    const auto& responses = doc_["paths"][path][m]["responses"];
    std::string status = std::to_string(w.Code());
    // A status that the operation does not list falls back to the "default" response.
    ojson response = responses.contains(status) ? responses[status] : responses["default"];
    // Any referenced response is replaced by components/responses/Problem whatever the reference
    // names, so every $ref response is checked as a Problem.
    if (response.contains("$ref")) response = doc_["components"]["responses"]["Problem"];
    // A response without content, such as the 204 of a delete, must come with an empty body, and
    // Check then returns null.
    if (!response.contains("content")) {
      EXPECT_EQ(w.Body(), "") << target;
      return nullptr;
    }
    std::string type = w.Headers().Get("Content-Type");
    // The Content-Type header must equal a media-type key exactly, so a header with extra
    // parameters would not match.
    EXPECT_TRUE(response["content"].contains(type)) << target << ": " << type;
    auto v = Body(w);
    std::vector<std::string> errs;
    checkSchema(doc_, response["content"][type]["schema"], v, target, errs);
    for (const auto& e : errs) ADD_FAILURE() << e;
    return v;
  }
  ojson doc_ = storedDocument();
};

TEST_F(ResponsesMatchTheContract, Operations) {
  // Two hours ahead, so the guest code and token created below are still valid when they are used.
  std::string future = Future(std::chrono::hours(2));
  Check("GET", "/api/search?q=kettle", "/api/search", 200, memberToken_);
  Check("GET", "/api/search?q=kettel", "/api/search", 200, memberToken_);
  // A limit of 0 is refused with 400.
  Check("GET", "/api/search?limit=0&q=x", "/api/search", 400, memberToken_);
  Check("GET", "/api/products", "/api/products", 200, memberToken_);
  Check("GET", "/api/toc/alpha/1.0", "/api/toc/{product}/{version}", 200, memberToken_);
  Check("GET", "/api/toc/alpha/9", "/api/toc/{product}/{version}", 404, memberToken_);
  Check("GET", "/api/pages/alpha/1.0/guide%2Finstall", "/api/pages/{product}/{version}/{slug}", 200,
        memberToken_);
  Check("GET", "/api/pages/alpha/1.0/index", "/api/pages/{product}/{version}/{slug}", 200,
        memberToken_);
  const std::string diff = "/api/diff/{product}/{from}/{to}/{slug}";
  // Diffing 1.0 against 2.0 for a page missing from 2.0 gives inTo false and a first row marked
  // "removed". Diffing a version against itself gives "same" rows and zero changed blocks.
  auto removed = Check("GET", "/api/diff/alpha/1.0/2.0/guide%2Finstall", diff, 200, memberToken_);
  EXPECT_EQ(removed["inTo"], false);
  EXPECT_EQ(removed["rows"][0]["kind"], "removed");
  auto same = Check("GET", "/api/diff/alpha/1.0/1.0/index", diff, 200, memberToken_);
  EXPECT_EQ(same["changedBlocks"], 0);
  EXPECT_EQ(same["rows"][0]["kind"], "same");
  Check("GET", "/api/diff/alpha/1.0/9/index", diff, 404, memberToken_);
  Check("GET", "/api/diff/alpha/1.0/2.0/nowhere", diff, 404, memberToken_);
  const std::string changes = "/api/changes/{product}/{from}/{to}";
  auto all = Check("GET", "/api/changes/alpha/1.0/2.0", changes, 200, memberToken_);
  EXPECT_EQ(all["added"][0]["slug"], "notes");
  EXPECT_EQ(all["removed"].size(), 3u);
  Check("GET", "/api/changes/alpha/1.0/9", changes, 404, memberToken_);
  // Without a token, even a read operation is refused with 401.
  Check("GET", "/api/changes/alpha/1.0/2.0", changes, 401, "");
  // One hit per page across versions: the newest version, the others listed.
  Write("alpha/2.0/index.md", "# Alpha\n\nWelcome to alpha 2, the reference product.\n");
  // Indexes the newly written 2.0 page, so the next search can match the same page in both
  // versions.
  RunToEnd();
  auto grouped = Check("GET", "/api/search?q=welcome+reference", "/api/search", 200, memberToken_);
  EXPECT_EQ(grouped["grouped"], true);
  // The total of 2 counts matches in both versions, yet only one hit is listed: the page from 2.0,
  // with 1.0 under otherVersions.
  EXPECT_EQ(grouped["total"], 2);
  EXPECT_EQ(grouped["pages"], 1);
  ASSERT_EQ(grouped["hits"].size(), 1u);
  EXPECT_EQ(grouped["hits"][0]["version"], "2.0");
  EXPECT_EQ(grouped["hits"][0]["otherVersions"][0]["version"], "1.0");
  Check("GET", "/api/index", "/api/index", 200, memberToken_);
  Check("POST", "/api/index/runs", "/api/index/runs", 403, memberToken_);
  // While held, the run started by the 202 request is still treated as active, which the 409 for a
  // second start relies on. Release and Wait let it finish before its problems are read.
  observer_.Hold();
  Check("POST", "/api/index/runs", "/api/index/runs", 202, adminToken_);
  Check("GET", "/api/index", "/api/index", 200, memberToken_);
  Check("POST", "/api/index/runs", "/api/index/runs", 409, adminToken_);
  observer_.Release();
  indexer_->Wait();

  // The operators' reports.
  Check("GET", "/api/index/runs/1/problems", "/api/index/runs/{runId}/problems", 200, adminToken_);
  Check("GET", "/api/index/runs/999/problems", "/api/index/runs/{runId}/problems", 404,
        adminToken_);
  Check("GET", "/api/index/runs/1/problems", "/api/index/runs/{runId}/problems", 403, memberToken_);
  Check("GET", "/api/index/broken-links?limit=5", "/api/index/broken-links", 200, adminToken_);
  Check("GET", "/api/index/broken-links?limit=0", "/api/index/broken-links", 400, adminToken_);
  // The expected words show the input trimmed and lowercased. A group with a single word is
  // refused with 400.
  auto group = Check("POST", "/api/synonyms", "/api/synonyms", 201, adminToken_,
                     R"({"words":["K8s"," kubernetes "]})");
  EXPECT_EQ(group["words"], ojson::parse(R"(["k8s","kubernetes"])"));
  Check("POST", "/api/synonyms", "/api/synonyms", 400, adminToken_, R"({"words":["k8s"]})");
  const std::string groupPath = "/api/synonyms/" + std::to_string(group["id"].get<int64_t>());
  Check("PUT", groupPath, "/api/synonyms/{groupId}", 200, adminToken_,
        R"({"words":["pg","postgres"]})");
  Check("PUT", "/api/synonyms/999", "/api/synonyms/{groupId}", 404, adminToken_,
        R"({"words":["pg","postgres"]})");
  Check("GET", "/api/synonyms", "/api/synonyms", 200, adminToken_);
  Check("DELETE", groupPath, "/api/synonyms/{groupId}", 204, adminToken_);
  // A second delete of the same group finds nothing and gets 404.
  Check("DELETE", groupPath, "/api/synonyms/{groupId}", 404, adminToken_);
  // The search log is flushed first so that the searches above are included in the analytics
  // figures.
  ASSERT_TRUE(searchLog_->Flush(services::testing::Ctx()).has_value());
  auto figures = Check("GET", "/api/search-analytics", "/api/search-analytics", 200, adminToken_);
  EXPECT_EQ(figures["searches"], 3);  // kettle, kettel and the grouped one; not the refused one
  Check("GET", "/api/search-analytics?from=1999-01-01&to=1999-01-31", "/api/search-analytics", 200,
        adminToken_);
  // A "from" value that is not a date gets 400.
  Check("GET", "/api/search-analytics?from=yesterday", "/api/search-analytics", 400, adminToken_);
  auto code = Check("POST", "/api/guest-codes", "/api/guest-codes", 201, adminToken_,
                    R"({"label":"Visitors","expiresAt":")" + future + R"("})");
  // An empty label is refused.
  Check("POST", "/api/guest-codes", "/api/guest-codes", 400, adminToken_, R"({"label":""})");
  Check("GET", "/api/guest-codes", "/api/guest-codes", 200, adminToken_);
  Check("DELETE", "/api/guest-codes/" + std::to_string(code["id"].get<int64_t>()),
        "/api/guest-codes/{codeId}", 204, adminToken_);
  Check("GET", "/api/guest-codes", "/api/guest-codes", 200, adminToken_);
  Check("POST", "/api/tokens", "/api/tokens", 201, adminToken_,
        R"({"expiresAt":")" + future + R"("})");
  Check("GET", "/api/tokens", "/api/tokens", 200, adminToken_);
  Check("DELETE", "/api/tokens/1", "/api/tokens/{tokenId}", 204, adminToken_);
  // After the deletion, a request without a token still gets 401 rather than a list.
  Check("GET", "/api/tokens", "/api/tokens", 401, "");
}

// A scope naming an unknown product is refused with 400. The admin actions before it leave the
// audit log non-empty, and a member token gets 403 for the log.
TEST_F(ResponsesMatchTheContract, ScopedCodesAndTheAuditLog) {
  Check("POST", "/api/guest-codes", "/api/guest-codes", 201, adminToken_,
        R"({"label":"Scoped","maxUses":3,"scope":[{"product":"alpha","versions":["1.0"]}]})");
  Check("POST", "/api/guest-codes", "/api/guest-codes", 400, adminToken_,
        R"({"label":"Scoped","scope":[{"product":"nowhere"}]})");
  Check("GET", "/api/guest-codes", "/api/guest-codes", 200, adminToken_);
  auto audit = Check("GET", "/api/audit", "/api/audit", 200, adminToken_);
  EXPECT_FALSE(audit.empty());
  Check("GET", "/api/audit?limit=0", "/api/audit", 400, adminToken_);
  Check("GET", "/api/audit", "/api/audit", 403, memberToken_);
}

}  // namespace
}  // namespace tessary::api
