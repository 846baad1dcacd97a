// Access a team can hand out: guest codes limited to products and versions (what a guest sees on
// every page), use limits under concurrent redemption, and the audit log of administration.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/strings.h"
#include "services/audit.h"
#include "services/guests.h"
#include "web/test_support.h"

namespace tessary::web {
namespace {

bool Has(const std::string& body, std::string_view needle) {
  return body.find(needle) != std::string::npos;
}

class AccessTest : public testing::WebTest {
 protected:
  // A small library: two versions of alpha and one of beta, each with a book and an asset;
  // "zephyrine" is a word of alpha 1.0 only, "marmalade" of beta only.
  AccessTest() {
    docsDir_ = dir_.path() + "/docs";
    write("alpha/1.0/toc.json", R"([["index", "Alpha one", 0]])");
    write("alpha/1.0/index.md",
          "# Alpha one\n\nThe kettle handbook. Zephyrine valves.\n\n## Zephyrine\n");
    write("alpha/1.0/assets/logo.png", "png");
    write("alpha/2.0/toc.json", R"([["index", "Alpha two", 0]])");
    write("alpha/2.0/index.md", "# Alpha two\n\nThe kettle handbook again.\n");
    write("beta/1.0/toc.json", R"([["index", "Beta", 0]])");
    write("beta/1.0/index.md", "# Beta\n\nThe kettle of beta. Marmalade jars.\n\n## Marmalade\n");
    write("beta/1.0/assets/logo.png", "png");
  }

  void SetUp() override {
    WebTest::SetUp();
    Build();
    auto run = indexer_->Start(testing::Ctx(), services::RunMode::kIncremental,
                               services::RunTrigger::kStartup, "");
    ASSERT_TRUE(run.has_value()) << run.error().Message();
    indexer_->Wait();
    ASSERT_TRUE(users_->Upsert(testing::Ctx(), "root", "", "Root", {"tessary_admin"}).has_value());
  }

  void write(const std::string& rel, const std::string& text) {
    const std::filesystem::path p = std::filesystem::path(docsDir_) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

  // A code with the scope of these form values, redeemed through the access-code form: the
  // guest's session cookie.
  std::map<std::string, std::string> Guest(const std::vector<std::string>& scope) {
    auto code = guests_->Create(
        testing::Ctx(), {.Label = "Guest", .Scope = services::AccessScope::FromFormValues(scope)},
        "root");
    EXPECT_TRUE(code.has_value()) << code.error().Message();
    auto w = Redeem(code->Code);
    EXPECT_EQ(w.Code(), 303) << w.Body();
    return {{"tessary_session", SetCookieValue(w, "tessary_session")}};
  }

  http::ResponseRecorder Redeem(const std::string& code) {
    http::HeaderMap h;
    h.Set("Origin", kOrigin);
    return Call("POST", "/guest", {}, std::move(h), "code=" + code);
  }

  // A signed-in administrator's partial request with the session's token.
  http::ResponseRecorder AdminPost(const std::string& target, const std::string& body) {
    const std::string sid = SignIn("root", {"tessary_admin"});
    http::HeaderMap h;
    h.Set("Origin", kOrigin);
    h.Set("HX-Request", "true");
    h.Set("X-CSRF-Token", web_->CSRFToken(sid));
    return Call("POST", target, {{"tessary_session", sid}}, std::move(h), body);
  }
};

// What each scope sees of the home page, search (hits, totals, facets and suggestions), the read,
// print and asset routes. Outside the scope every route answers exactly what it answers for
// something that does not exist.
TEST_F(AccessTest, AGuestSeesOnlyTheScopeOfTheirCode) {
  const std::map<std::string, std::map<std::string, std::string>> guests = {
      {"all", Guest({})}, {"alpha", Guest({"alpha"})}, {"alpha 1.0", Guest({"alpha/1.0"})}};

  struct Case {
    std::string scope;
    std::string target;
    int status;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    std::string sameAs;         // a target whose answer this one must equal (a missing thing)
    std::string location = {};  // of a redirect
  };
  const std::vector<Case> cases = {
      {"all", "/", 200, {"<h2>alpha</h2>", "<h2>beta</h2>"}, {}, ""},
      {"alpha", "/", 200, {"<h2>alpha</h2>", ">2.0<"}, {"<h2>beta</h2>"}, ""},
      {"alpha 1.0", "/", 200, {"<h2>alpha</h2>", ">1.0<"}, {"<h2>beta</h2>", ">2.0<"}, ""},
      {"all",
       "/search?q=kettle",
       200,
       {"3 results", "/read/beta/1.0/index", "product=beta"},
       {},
       ""},
      {"alpha",
       "/search?q=kettle",
       200,
       {"2 results", "/read/alpha/2.0/index"},
       {"/read/beta/", "product=beta", "beta/1.0"},
       ""},
      {"alpha 1.0",
       "/search?q=kettle",
       200,
       {"1 result", "/read/alpha/1.0/index"},
       {"alpha/2.0", "/read/beta/", "product=beta"},
       ""},
      // A product filter outside the scope finds nothing, rather than the product.
      {"alpha", "/search?q=kettle&product=beta", 200, {"0 results"}, {"/read/beta/"}, ""},
      // Suggestions: a word that occurs only outside the scope is never offered.
      {"all", "/search?q=marmelade", 200, {"Did you mean", "marmalade"}, {}, ""},
      {"alpha", "/search?q=marmelade", 200, {}, {"armalade", "Did you mean"}, ""},
      {"alpha 1.0", "/search?q=zephyrene", 200, {"Did you mean", "zephyrine"}, {}, ""},
      {"all", "/read/beta/1.0/index", 200, {"Marmalade jars"}, {}, ""},
      {"alpha", "/read/beta/1.0/index", 404, {}, {"armalade"}, "/read/gamma/1.0/index"},
      {"alpha 1.0", "/read/alpha/2.0/index", 404, {}, {"again"}, "/read/alpha/1.0/missing"},
      {"alpha 1.0", "/read/alpha/1.0/index", 200, {"Zephyrine valves"}, {}, ""},
      {"all", "/print/beta/1.0/main", 200, {"Marmalade jars"}, {}, ""},
      {"alpha", "/print/beta/1.0/main", 404, {}, {"armalade"}, "/print/beta/1.0/nobook"},
      {"all", "/asset/beta/1.0/assets/logo.png", 200, {}, {}, ""},
      {"alpha", "/asset/beta/1.0/assets/logo.png", 404, {}, {}, "/asset/beta/1.0/assets/no.png"},
      {"alpha 1.0", "/asset/alpha/1.0/assets/logo.png", 200, {}, {}, ""},
      // Versions: the newest-version address, the switcher, the banner and the comparisons
      // offer and open only versions within the scope.
      {"alpha", "/read/alpha/latest/index", 302, {}, {}, "", "/read/alpha/2.0/index"},
      {"alpha 1.0", "/read/alpha/latest/index", 302, {}, {}, "", "/read/alpha/1.0/index"},
      {"alpha",
       "/read/alpha/1.0/index",
       200,
       {"/read/alpha/2.0/index", "/diff/alpha/1.0/2.0/index", "/read/alpha/latest/index"},
       {},
       ""},
      {"alpha 1.0",
       "/read/alpha/1.0/index",
       200,
       {"rel=\"canonical\" href=\"/read/alpha/1.0/index\""},
       {"alpha/2.0", "/read/alpha/latest/", "/diff/"},
       ""},
      {"alpha", "/diff/alpha/1.0/2.0/index", 200, {"again"}, {}, ""},
      {"alpha 1.0", "/diff/alpha/1.0/2.0/index", 404, {}, {"again"}, "/diff/alpha/1.0/9.9/index"},
      {"alpha", "/changes/alpha/1.0/2.0", 200, {}, {}, ""},
      {"alpha 1.0", "/changes/alpha/1.0/2.0", 404, {}, {}, "/changes/alpha/1.0/9.9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scope + " " + c.target);
    auto w = Call("GET", c.target, guests.at(c.scope));
    EXPECT_EQ(w.Code(), c.status);
    for (const auto& p : c.present) EXPECT_TRUE(Has(w.Body(), p)) << p;
    for (const auto& a : c.absent) EXPECT_FALSE(Has(w.Body(), a)) << a;
    if (!c.location.empty()) {
      EXPECT_EQ(w.Headers().Get("Location"), c.location);
    }
    if (!c.sameAs.empty()) {
      auto missing = Call("GET", c.sameAs, guests.at(c.scope));
      EXPECT_EQ(missing.Code(), w.Code());
      EXPECT_EQ(missing.Body(), w.Body());
    }
  }
}

// Twenty people redeem a code limited to five at once: exactly five get in, the others are
// refused as for an unknown code, and the five uses are logged with the client's network.
TEST_F(AccessTest, AUseLimitHoldsUnderConcurrentRedemptions) {
  auto code = guests_->Create(testing::Ctx(), {.Label = "Five", .MaxUses = 5}, "root");
  ASSERT_TRUE(code.has_value());
  std::atomic<int> in{0}, refused{0}, other{0};
  std::vector<std::thread> people;
  for (int i = 0; i < 20; ++i) {
    people.emplace_back([&] {
      auto w = Redeem(code->Code);
      if (w.Code() == 303) {
        ++in;
      } else if (w.Code() == 400 && Has(w.Body(), "That code is not valid, or it has expired.")) {
        ++refused;
      } else {
        ++other;
      }
    });
  }
  for (auto& t : people) t.join();
  EXPECT_EQ(in.load(), 5);
  EXPECT_EQ(refused.load(), 15);
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(
      Count("SELECT count(*) FROM sessions WHERE guest_code_id = " + std::to_string(code->ID)),
      "5");
  EXPECT_EQ(Count("SELECT uses FROM guest_codes WHERE id = " + std::to_string(code->ID)), "5");
  EXPECT_EQ(Count("SELECT group_concat(DISTINCT network) FROM guest_code_uses"), "192.0.2.0/24");
  // The refusals of the used-up code counted against the client like wrong codes: five more
  // wrong ones make twenty, and the next attempt is held back.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Redeem("WRONG-CODE").Code(), 400);
  EXPECT_EQ(Redeem(code->Code).Code(), 429);
}

// The creation form takes a scope and a use limit; what is wrong is said beside its field, and
// the table shows each code's scope, uses and latest use.
TEST_F(AccessTest, AdminFormTakesScopeAndLimit) {
  struct Bad {
    std::string body, field, message;
  } bad[] = {
      {"label=x&never=1&scope=gamma", "scope-message", "There is no product "},
      {"label=x&never=1&scope=alpha%2F9.9", "scope-message", "Product "},
      {"label=x&never=1&maxUses=0", "maxUses-message",
       "The use limit must be a whole number from 1 to 1,000,000"},
      {"label=x&never=1&maxUses=-3", "maxUses-message", "The use limit must be"},
      {"label=x&never=1&maxUses=1000001", "maxUses-message", "The use limit must be"},
      {"label=x&never=1&maxUses=2.5", "maxUses-message", "The use limit must be"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.body);
    auto w = AdminPost("/admin/guests", b.body);
    EXPECT_EQ(w.Code(), 400);
    // Beside its field (the toast says it too).
    EXPECT_TRUE(Has(w.Body(), "id=\"" + b.field +
                                  "\" class=\"field-message\" aria-live=\"polite\">" + b.message))
        << w.Body();
  }
  EXPECT_EQ(Count("SELECT count(*) FROM guest_codes"), "0");

  auto ok =
      AdminPost("/admin/guests", "label=Acme&never=1&scope=alpha%2F1.0&scope=beta&maxUses=1000000");
  ASSERT_EQ(ok.Code(), 200) << ok.Body();
  EXPECT_TRUE(Has(ok.Body(), "alpha 1.0; beta (all versions)"));
  EXPECT_TRUE(Has(ok.Body(), "0 of 1000000"));
  EXPECT_TRUE(Has(ok.Body(), "value=\"alpha/2.0\""));  // the catalog's versions to pick from

  auto code = guests_->List(testing::Ctx()).value().at(0);
  ASSERT_EQ(Redeem(code.Code).Code(), 303);
  auto page =
      Call("GET", "/admin/guests", {{"tessary_session", SignIn("root", {"tessary_admin"})}});
  ASSERT_EQ(page.Code(), 200);
  EXPECT_TRUE(Has(page.Body(), "1 of 1000000"));
  EXPECT_TRUE(Has(page.Body(), "192.0.2.0/24"));
  EXPECT_TRUE(Has(page.Body(), "Latest uses"));

  // A scope posted to the revoke route changes nothing but the revocation.
  auto revoked = AdminPost("/admin/guests/" + std::to_string(code.ID) + "/revoke", "scope=gamma");
  EXPECT_EQ(revoked.Code(), 200);
  auto after = guests_->Get(testing::Ctx(), code.ID).value();
  EXPECT_EQ(after.Scope, code.Scope);
  EXPECT_TRUE(after.RevokedAt.has_value());
}

// The audit page lists the changes made on the website newest first, with their network and no
// secret, filters them by action and person, and answers a filter's partial request with the
// panel alone.
TEST_F(AccessTest, AuditPageListsAndFiltersChanges) {
  auto created = AdminPost("/admin/guests", "label=Acme&never=1&scope=alpha");
  ASSERT_EQ(created.Code(), 200);
  const auto code = guests_->List(testing::Ctx()).value().at(0);
  ASSERT_EQ(AdminPost("/admin/guests/" + std::to_string(code.ID) + "/revoke", "").Code(), 200);
  ASSERT_EQ(AdminPost("/admin/index/run", "mode=incremental").Code(), 200);
  indexer_->Wait();
  ASSERT_EQ(AdminPost("/profile/tokens", "name=CI&scope=read&expiresAt=" + Tomorrow()).Code(), 200);

  const auto admin =
      std::map<std::string, std::string>{{"tessary_session", SignIn("root", {"tessary_admin"})}};
  auto page = Call("GET", "/admin/audit", admin);
  ASSERT_EQ(page.Code(), 200);
  const std::string& body = page.Body();
  EXPECT_TRUE(Has(body, "<title>Audit log"));
  // An entry's action cell (the filter offers the same names as options).
  auto cell = [](std::string_view action) {
    return "<td class=\"mono\">" + std::string(action) + "</td>";
  };
  const size_t token = body.find(cell("token.create"));
  const size_t run = body.find(cell("index-run.start"));
  const size_t revoke = body.find(cell("guest-code.revoke"));
  const size_t create = body.find(cell("guest-code.create"));
  ASSERT_TRUE(token != std::string::npos && run != std::string::npos &&
              revoke != std::string::npos && create != std::string::npos);
  EXPECT_TRUE(token < run && run < revoke && revoke < create) << "newest first";
  EXPECT_TRUE(Has(body, "192.0.2.0/24"));
  EXPECT_TRUE(Has(body, "alpha (all versions)"));
  EXPECT_FALSE(Has(body, code.Code));

  http::HeaderMap partial;
  partial.Set("HX-Request", "true");
  auto filtered = Call("GET", "/admin/audit?action=guest-code.revoke", admin, partial);
  ASSERT_EQ(filtered.Code(), 200);
  EXPECT_TRUE(filtered.Body().starts_with("<section id=\"audit-panel\"")) << filtered.Body();
  EXPECT_TRUE(Has(filtered.Body(), cell("guest-code.revoke")));
  EXPECT_FALSE(Has(filtered.Body(), cell("guest-code.create")));
  auto nobody = Call("GET", "/admin/audit?person=alice", admin);
  EXPECT_TRUE(Has(nobody.Body(), "No entries match these filters."));

  auto member =
      Call("GET", "/admin/audit", {{"tessary_session", SignIn("mia", {"tessary_member"})}});
  EXPECT_EQ(member.Code(), 303);
  EXPECT_EQ(member.Headers().Get("Location"), "/");
}

}  // namespace
}  // namespace tessary::web
