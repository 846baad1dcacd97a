// The admin index page and the profile page in-process: guards, the panel and its fragments, the
// profile's automatic save with its field checks, and the personal access tokens section, over
// the example library indexed into a temporary data directory.
#include <chrono>
#include <cstdlib>

#include "docs/library.h"
#include "search/index.h"
#include "services/indexer.h"
#include "services/people.h"
#include "services/tokens.h"
#include "web/test_support.h"
#include "web/views/admin_index.h"
#include "web/views/profile.h"

namespace tessary::web {
namespace {

using std::chrono::days;

// Reports whether needle occurs anywhere in body. The tests check rendered HTML by fragments with
// it, so surrounding markup may change. An empty needle is always found, because find returns 0
// for it.
bool Has(const std::string& body, std::string_view needle) {
  return body.find(needle) != std::string::npos;
}

// Fixture shared by every test below. SetUp runs the base setup first and Build after it, and
// every test starts from that state. As, Admin, Member and Today are the helpers the tests share
// for signing in and for writing dates.
class AdminPagesTest : public testing::WebTest {
 protected:
  // The order matters: Build runs only after WebTest::SetUp has finished.
  void SetUp() override {
    WebTest::SetUp();
    Build();
  }

  // A signed-in user: the session cookie and the headers a page's partial request carries.
  struct Who {
    // Maps cookie name to value; As fills in only the session cookie, named tessary_session.
    std::map<std::string, std::string> cookies;
    http::HeaderMap partial;  // Origin, CSRF token, HX-Request
    http::HeaderMap form;     // Origin, CSRF token
  };
  // Signs the subject in with the given groups and builds both header sets. The CSRF token comes
  // from web_->CSRFToken applied to this session's id, so each Who carries a token that belongs to
  // its own session. partial is copied from form only after Origin and the token are set, so it
  // has both of them plus HX-Request.
  Who As(const std::string& sub, std::vector<std::string> groups) {
    const std::string sid = SignIn(sub, std::move(groups));
    Who who{.cookies = {{"tessary_session", sid}}};
    who.form.Set("Origin", kOrigin);
    who.form.Set("X-CSRF-Token", web_->CSRFToken(sid));
    who.partial = who.form;
    who.partial.Set("HX-Request", "true");
    return who;
  }
  // Each call to Admin or Member signs in again. The people test counts on this: Member plus one
  // extra SignIn leaves mia with two sessions.
  Who Admin() { return As("root", {"tessary_admin"}); }
  Who Member() { return As("mia", {"tessary_member"}); }

  // Builds a YYYY-MM-DD string for the day that holds env_.Now(), moved by offset whole days. For
  // example, Today(1) is tomorrow's date and Today(-1) is yesterday's. The buffer fits the ten
  // characters plus the terminator.
  std::string Today(int offset = 0) {
    const auto day = std::chrono::floor<days>(env_.Now()) + days(offset);
    const std::chrono::year_month_day ymd(day);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return buf;
  }
};

// Members are sent to "/", as a whole page also from a partial request; nobody signed in goes to
// the login page; a guest cannot open the profile.
TEST_F(AdminPagesTest, GuardsOfTheAdminAndProfileRoutes) {
  // A signed-in non-admin. Every route below has to refuse this user.
  const Who member = Member();
  struct Case {
    std::string method, target;
  };
  // The personal token routes sit with the admin routes because a member is refused on them in the
  // same way.
  const Case adminRoutes[] = {
      {"GET", "/admin/index"},          {"GET", "/admin/index/status"},
      {"POST", "/admin/index/run"},     {"GET", "/profile/tokens"},
      {"POST", "/profile/tokens"},      {"POST", "/profile/tokens/1/revoke"},
      {"GET", "/admin/people"},         {"POST", "/admin/people/sessions"},
      {"POST", "/admin/people/tokens"}, {"GET", "/admin/audit"}};
  for (const auto& c : adminRoutes) {
    // Every call sends the body mode=full, even the GETs. That mode is valid, so a refusal on the
    // run route comes from the guard and not from the form.
    auto page = Call(c.method, c.target, member.cookies, member.form, "mode=full");
    EXPECT_EQ(page.Code(), 303) << c.target;
    EXPECT_EQ(page.Headers().Get("Location"), "/") << c.target;
    // Whole pages under /admin/ are not tried as partial requests. The status fragment and the
    // audit page are the exceptions. GET /profile/tokens is not under /admin/, so it is still
    // checked as a partial.
    if (c.method == "GET" && c.target.starts_with("/admin/") && c.target != "/admin/index/status" &&
        c.target != "/admin/audit") {
      continue;  // a page, never asked for by a partial request
    }
    auto partial = Call(c.method, c.target, member.cookies, member.partial, "mode=full");
    // A refused partial request is expected to get 204, an HX-Redirect header and an empty body,
    // never a page.
    EXPECT_EQ(partial.Code(), 204) << c.target;
    EXPECT_EQ(partial.Headers().Get("HX-Redirect"), "/") << c.target;
    EXPECT_EQ(partial.Body(), "") << c.target;
  }
  // No run was started and no token was stored, which shows the guard stopped each request before
  // the handler did any work.
  EXPECT_FALSE(indexer_->Running());
  EXPECT_EQ(Count("SELECT count(*) FROM personal_access_tokens"), "0");

  // No cookie at all, only the partial header. The redirect goes to the login page with a next
  // parameter.
  auto anonymous = Call("GET", "/admin/index/status", {}, {{"HX-Request", "true"}});
  EXPECT_EQ(anonymous.Code(), 204);
  EXPECT_TRUE(anonymous.Headers().Get("HX-Redirect").starts_with("/login?next="));

  // A guest session: the profile sends it to "/".
  const Who admin = Admin();
  // The guest code is created with "root" as its creator, which is why Admin() signs root in
  // first. The code's ID then becomes part of the guest user id.
  auto code = guests_->Create(testing::Ctx(), "Visitors", "root", std::nullopt);
  ASSERT_TRUE(code.has_value()) << code.error().Message();
  const std::string guestID = "guest:" + std::to_string(code->ID);
  ASSERT_TRUE(users_->Upsert(testing::Ctx(), guestID, "", "Visitors", {}).has_value());
  auto session = sessions_->CreateGuest(testing::Ctx(), guestID, *code);
  ASSERT_TRUE(session.has_value()) << session.error().Message();
  // The guest session alone is sent, so the profile's refusal applies to guests in particular.
  auto guest = Call("GET", "/profile", {{"tessary_session", session->ID}});
  EXPECT_EQ(guest.Code(), 303);
  EXPECT_EQ(guest.Headers().Get("Location"), "/");
}

// A missing or forged token, or a foreign origin, is refused before the handler runs; a partial
// request gets the refusal as a toast and leaves its target in place.
TEST_F(AdminPagesTest, CSRFRefusalsKeepThePanel) {
  // Both targets below would be accepted with admin.partial. Each case changes just one header, so
  // each refusal can be traced to that header.
  const Who admin = Admin();
  struct Case {
    std::string name;
    http::HeaderMap headers;
    std::string body;
  };
  // Has Origin and the partial header but no X-CSRF-Token at all.
  http::HeaderMap noToken{{"Origin", kOrigin}, {"HX-Request", "true"}};
  http::HeaderMap forged = admin.partial;
  // A token made of one repeated character, which cannot match the session's token.
  forged.Set("X-CSRF-Token", std::string(64, 'a'));
  http::HeaderMap foreign = admin.partial;
  // A correct token sent from an origin other than kOrigin.
  foreign.Set("Origin", "http://127.0.0.2:8080");
  // Each body would be valid on its own; the expiry is three days ahead. A 403 can therefore come
  // only from the token or origin check.
  for (const auto& [target, body] :
       {std::pair<std::string, std::string>{"/admin/index/run", "mode=full"},
        {"/profile/tokens", "expiresAt=" + Today(3)}}) {
    for (const auto& [headers, text] :
         {std::pair{noToken, "invalid csrf token"}, std::pair{forged, "invalid csrf token"},
          std::pair{foreign, "origin not allowed"}}) {
      // For every target and header set, the refusal has to be a 403 with HX-Reswap none, so the
      // page keeps its target, and a danger toast that carries the reason.
      auto w = Call("POST", target, admin.cookies, headers, body);
      EXPECT_EQ(w.Code(), 403) << target << " " << text;
      EXPECT_EQ(w.Headers().Get("HX-Reswap"), "none") << target;
      EXPECT_TRUE(Has(w.Body(), "toast danger")) << target;
      EXPECT_TRUE(Has(w.Body(), text)) << target;
    }
  }
  // Without partial-update headers the refusal is the plain text.
  auto plain = Call("POST", "/admin/index/run", admin.cookies, {{"Origin", kOrigin}}, "mode=full");
  EXPECT_EQ(plain.Code(), 403);
  EXPECT_EQ(plain.Body(), "invalid csrf token\n");
  // None of the refused requests left a run or a token behind.
  EXPECT_FALSE(indexer_->Running());
  EXPECT_EQ(Count("SELECT count(*) FROM index_runs"), "0");
  EXPECT_EQ(Count("SELECT count(*) FROM personal_access_tokens"), "0");
}

TEST_F(AdminPagesTest, IndexPageAndRunRequests) {
  // Covers the panel with no runs, refused modes, one real run and the status fragment that
  // follows it.
  const Who admin = Admin();
  // No runs yet: the count, two enabled buttons, the hint, no table, no polling.
  auto page = Call("GET", "/admin/index", admin.cookies);
  ASSERT_EQ(page.Code(), 200);
  const std::string& body = page.Body();
  EXPECT_TRUE(Has(body, "<title>Search index · tessary</title>"));
  EXPECT_TRUE(Has(body, "<a class=\"current\" href=\"/admin/index\">Index</a>"));
  EXPECT_TRUE(Has(body, "<section id=\"index-panel\" class=\"window\">"));
  EXPECT_TRUE(Has(body, "<p><strong>0</strong> documents indexed.</p>"));
  // Neither button is disabled and there is no polling, because no run is in progress. The running
  // case is in PanelWhileRunningAndRunColumns.
  EXPECT_FALSE(Has(body, "disabled=\"\""));
  EXPECT_FALSE(Has(body, "every 2s"));
  EXPECT_FALSE(Has(body, "<table"));
  EXPECT_FALSE(Has(body, "style="));
  EXPECT_TRUE(Has(body, "only reads documents that were added, changed or removed"));

  // Bad modes start nothing.
  for (const char* form : {"mode=partial", "", "mode="}) {
    auto w = Call("POST", "/admin/index/run", admin.cookies, admin.form, form);
    EXPECT_EQ(w.Code(), 400) << form;
    EXPECT_EQ(w.Body(), "unknown mode\n") << form;
    auto partial = Call("POST", "/admin/index/run", admin.cookies, admin.partial, form);
    EXPECT_EQ(partial.Code(), 400) << form;
    EXPECT_EQ(partial.Headers().Get("HX-Reswap"), "none");
    EXPECT_TRUE(Has(partial.Body(), "unknown mode"));
  }
  // ParseRunMode refused every one of them before Start was called, so no run row exists.
  EXPECT_EQ(Count("SELECT count(*) FROM index_runs"), "0");

  // A run: the panel and the toast; the run is the administrator's.
  auto run = Call("POST", "/admin/index/run", admin.cookies, admin.partial, "mode=full");
  ASSERT_EQ(run.Code(), 200);
  EXPECT_TRUE(run.Body().starts_with("<section id=\"index-panel\""));
  EXPECT_TRUE(Has(run.Body(), "<div class=\"toast info\">"));
  EXPECT_TRUE(Has(run.Body(), "Index run started."));
  // Waits for the background run to end. The run goes on after the response, so without this wait
  // the row could still be changing when it is read.
  indexer_->Wait();
  // Mode, trigger and triggered_by joined by spaces. This shows the run was recorded as root's.
  EXPECT_EQ(Count("SELECT mode || ' ' || trigger || ' ' || triggered_by FROM index_runs"),
            "full admin root");

  // The status fragment after the run: the table, no polling.
  auto status = Call("GET", "/admin/index/status", admin.cookies, {{"HX-Request", "true"}});
  ASSERT_EQ(status.Code(), 200);
  EXPECT_TRUE(status.Body().starts_with("<section id=\"index-panel\" class=\"window\">"));
  EXPECT_TRUE(Has(status.Body(), "<td>full</td><td>admin</td>"));
  EXPECT_TRUE(Has(status.Body(), "✓ Succeeded"));
  EXPECT_TRUE(Has(status.Body(), "class=\"table-scroll\" tabindex=\"0\" role=\"region\""));
  // The run has finished, so the fragment no longer asks to be polled.
  EXPECT_FALSE(Has(status.Body(), "every 2s"));
}

// A status that cannot be read: the page answers the plain 500; the panel's own requests get a
// panel with the same id that stops polling.
TEST_F(AdminPagesTest, UnreadableStatusKeepsThePanel) {
  // Checks how each of the three routes answers when the status cannot be read.
  const Who admin = Admin();
  testing::LogCapture logs;
  // Dropping the table makes Indexer->Status fail for every request that follows.
  testing::Exec(*store_, "DROP TABLE index_runs");
  // The whole page goes to serverError, which gives a plain-text 500.
  auto page = Call("GET", "/admin/index", admin.cookies);
  EXPECT_EQ(page.Code(), 500);
  EXPECT_EQ(page.Body(), "failed to load index status\n");
  // The polling fragment goes to statusFailed instead: a 500 panel with the same id and no polling
  // attribute, so polling stops.
  auto poll = Call("GET", "/admin/index/status", admin.cookies, {{"HX-Request", "true"}});
  EXPECT_EQ(poll.Code(), 500);
  EXPECT_TRUE(poll.Body().starts_with("<section id=\"index-panel\" class=\"window\">"));
  EXPECT_FALSE(Has(poll.Body(), "every 2s"));
  EXPECT_TRUE(Has(poll.Body(), "The index status could not be loaded."));
  // One log line is expected for each of the two failed reads.
  EXPECT_EQ(logs.WithMsg("failed to load index status").size(), 2u);
  // A run that cannot be recorded: the danger toast comes with the panel.
  auto run = Call("POST", "/admin/index/run", admin.cookies, admin.partial, "mode=incremental");
  EXPECT_EQ(run.Code(), 500);
  EXPECT_TRUE(run.Body().starts_with("<section id=\"index-panel\" class=\"window\">"));
  EXPECT_TRUE(Has(run.Body(), "<div class=\"toast danger\">"));
  EXPECT_TRUE(Has(run.Body(), "Could not start the index run."));
  EXPECT_EQ(logs.WithMsg("starting index run").size(), 1u);
  EXPECT_FALSE(indexer_->Running());
}

TEST_F(AdminPagesTest, PanelWhileRunningAndRunColumns) {
  // A status built by hand and rendered directly, with no HTTP request and no indexer.
  services::IndexStatus s{.Running = true, .Processed = 0, .Total = 0, .Documents = 1};
  // A fixed start instant, so the rendered times do not depend on the test clock.
  const core::Time t0 = core::Time(std::chrono::seconds(1'700'000'000));
  // Builds one full admin run. FinishedAt is set only when a duration is given, which leaves a
  // running row unfinished.
  auto run = [&](services::RunStatus status, std::optional<std::chrono::milliseconds> took) {
    services::IndexRun r{.ID = 1,
                         .Mode = services::RunMode::kFull,
                         .Trigger = services::RunTrigger::kAdmin,
                         .Status = status,
                         .StartedAt = t0};
    if (took) r.FinishedAt = t0 + *took;
    return r;
  };
  // One run still in progress, then one that failed after 1250 ms with an error text.
  s.Recent = {run(services::RunStatus::kRunning, std::nullopt)};
  s.Recent.push_back(run(services::RunStatus::kFailed, std::chrono::milliseconds(1250)));
  s.Recent.back().Error = "interrupted by shutdown";
  views::Html out;
  ASSERT_TRUE(views::IndexPanel(out, s).has_value());
  const std::string& body = out.str();
  // A running status makes the panel poll the status route every two seconds and replace itself.
  EXPECT_TRUE(Has(body,
                  "hx-get=\"/admin/index/status\" hx-trigger=\"every 2s\" "
                  "hx-swap=\"outerHTML\""));
  EXPECT_TRUE(Has(body, "<p><strong>1</strong> documents indexed.</p>"));
  EXPECT_TRUE(Has(body,
                  "<span class=\"badge progress\">◐ Running</span> 0 of 0 documents "
                  "handled"));
  // Total is 0, yet the bar is expected to have max 1, not 0.
  EXPECT_TRUE(Has(body, "<progress value=\"0\" max=\"1\" aria-label=\"Index progress\">"));
  // Counts every disabled attribute in the panel. Both run buttons are expected to be disabled
  // while a run is in progress.
  size_t disabled = 0;
  for (size_t at = body.find("disabled=\"\""); at != std::string::npos;
       at = body.find("disabled=\"\"", at + 1)) {
    ++disabled;
  }
  EXPECT_EQ(disabled, 2u);
  // A run without FinishedAt shows an ellipsis in place of its duration.
  EXPECT_TRUE(Has(body, "<td class=\"mono\">…</td>"));
  EXPECT_TRUE(Has(body, "⊘ Failed</span><div class=\"hint\">interrupted by shutdown</div>"));

  struct Case {
    std::chrono::milliseconds took;
    std::string want;
  };
  // Worked cases for runDuration. 1250 ms becomes 1.3s, rounded to tenths, and 62340 ms becomes
  // 1m2.3s. Below a second the value is shown in milliseconds, except 0, which becomes "under 1s".
  // 1000 ms is a plain 1s. An hour keeps its zero minutes, as in 1h0m3.5s, and a negative duration
  // keeps its sign.
  for (const auto& c :
       {Case{std::chrono::milliseconds(1250), "1.3s"},
        Case{std::chrono::milliseconds(62340), "1m2.3s"},
        Case{std::chrono::milliseconds(0), "under 1s"}, Case{std::chrono::milliseconds(40), "40ms"},
        Case{std::chrono::milliseconds(349), "349ms"},
        Case{std::chrono::milliseconds(999), "999ms"}, Case{std::chrono::milliseconds(1000), "1s"},
        Case{std::chrono::milliseconds(3'603'450), "1h0m3.5s"},
        Case{std::chrono::milliseconds(-1250), "-1.3s"}}) {
    EXPECT_EQ(views::runDuration(run(services::RunStatus::kSucceeded, c.took)), c.want)
        << c.took.count();
  }
  // Added, updated, removed and unchanged counts. The removed count is written with a minus sign
  // (U+2212), not a hyphen.
  services::IndexRun counts{.Added = 3, .Updated = 1, .Removed = 0, .Unchanged = 120};
  EXPECT_EQ(views::runCounts(counts), "+3 ~1 \u22120 =120");
  // Only the length is checked, so any start time renders to 19 characters.
  EXPECT_EQ(views::runWhen(run(services::RunStatus::kSucceeded, std::nullopt)).size(), 19u);
}

TEST_F(AdminPagesTest, ProfilePageByRole) {
  // A member's profile has the autosave form but no token section.
  const Who member = Member();
  auto page = Call("GET", "/profile", member.cookies);
  ASSERT_EQ(page.Code(), 200);
  EXPECT_TRUE(Has(page.Body(), "<title>Profile · tessary</title>"));
  EXPECT_TRUE(Has(page.Body(), "<span class=\"badge untracked\">Reader</span>"));
  // The form saves a second after typing stops, and also on change.
  EXPECT_TRUE(Has(page.Body(), "hx-trigger=\"input delay:1s, change\""));
  EXPECT_TRUE(Has(page.Body(), "<span id=\"form-save-status\"></span>"));
  EXPECT_TRUE(Has(page.Body(), "name=\"email\" value=\"mia@example.com\""));
  EXPECT_FALSE(Has(page.Body(), "token-section"));

  // An admin gets the admin badge and an empty token section.
  const Who admin = Admin();
  auto adminPage = Call("GET", "/profile", admin.cookies);
  ASSERT_EQ(adminPage.Code(), 200);
  EXPECT_TRUE(Has(adminPage.Body(), "<span class=\"badge admin\"><svg "));
  EXPECT_TRUE(Has(adminPage.Body(), "id=\"token-section\""));
  EXPECT_TRUE(Has(adminPage.Body(), "No tokens yet."));
  // The earliest date offered is tomorrow. The latest matches the upper bound that the refusal
  // cases in TokensMintListRevoke enforce.
  EXPECT_TRUE(Has(adminPage.Body(), "min=\"" + Today(1) + "\" max=\"2262-04-10\""));
  EXPECT_FALSE(Has(adminPage.Body(), "style="));
}

// Saving: 204 when nothing changed; a field that fails its check keeps its stored value and gets
// its message while the other field is saved; a later save clears the messages.
TEST_F(AdminPagesTest, ProfileAutosave) {
  const Who member = Member();
  // Each save is a PATCH with the partial headers, the way the autosaving form sends it.
  auto save = [&](const std::string& form) {
    return Call("PATCH", "/profile", member.cookies, member.partial, form);
  };
  // Reads the stored display name and email joined by " | ", so a single comparison checks both
  // fields.
  auto stored = [&] {
    return Count("SELECT display_name || ' | ' || email FROM users WHERE id='mia'");
  };

  // The form repeats the stored values, so the answer is 204 with an empty body.
  auto same = save("displayName=mia&email=mia%40example.com&flagged=");
  EXPECT_EQ(same.Code(), 204);
  EXPECT_EQ(same.Body(), "");

  // The answer starts with the status span and then gives the saved time.
  auto changed = save("displayName=Mia+M.&email=mia%40example.com&flagged=");
  ASSERT_EQ(changed.Code(), 200);
  EXPECT_TRUE(changed.Body().starts_with("<span id=\"form-save-status\"></span> "));
  EXPECT_TRUE(Has(changed.Body(), "Saved at "));
  EXPECT_EQ(stored(), "Mia M. | mia@example.com");

  // A half-typed address does not hold back the display name.
  auto half = save("displayName=Mia&email=mia%40&flagged=");
  ASSERT_EQ(half.Code(), 200);
  EXPECT_TRUE(Has(half.Body(), "Saved at "));
  EXPECT_TRUE(Has(half.Body(),
                  "<span id=\"email-message\" class=\"field-message\" "
                  "hx-swap-oob=\"innerHTML\">Enter an address"));
  EXPECT_TRUE(Has(half.Body(), "value=\"email\" hx-swap-oob=\"true\""));
  EXPECT_EQ(stored(), "Mia | mia@example.com");

  // Back to the stored address: nothing to store, but the flagged message is cleared.
  auto back = save("displayName=Mia&email=mia%40example.com&flagged=email");
  ASSERT_EQ(back.Code(), 200);
  EXPECT_FALSE(Has(back.Body(), "Saved at "));
  EXPECT_TRUE(Has(back.Body(), "hx-swap-oob=\"innerHTML\"></span>"));
  EXPECT_FALSE(Has(back.Body(), "Enter an address"));

  struct Case {
    std::string form;
    std::string nameMessage, emailMessage;
  };
  const std::string kMail = "mia%40example.com";
  // The name cases are empty, spaces only, 101 characters, a NUL, a C1 control character and an
  // invalid UTF-8 byte. The email cases are a space, a label starting with a hyphen, an empty
  // label and an overlong address. The last case omits the name entirely.
  const Case cases[] = {
      {"displayName=&email=" + kMail, "Enter a display name.", ""},
      {"displayName=+++&email=" + kMail, "Enter a display name.", ""},
      {"displayName=" + std::string(101, 'x') + "&email=" + kMail, "Use at most 100 characters.",
       ""},
      {"displayName=a%00b&email=" + kMail, "Use letters, digits, spaces and punctuation only.", ""},
      {"displayName=a%C2%85b&email=" + kMail, "Use letters, digits, spaces and punctuation only.",
       ""},
      {"displayName=%ff&email=" + kMail, "Use letters, digits, spaces and punctuation only.", ""},
      {"displayName=Mia&email=a+b%40c.d", "", "Enter an address"},
      {"displayName=Mia&email=a%40-b.c", "", "Enter an address"},
      {"displayName=Mia&email=a%40b..c", "", "Enter an address"},
      {"displayName=Mia&email=" + std::string(250, 'a') + "%40b.cd", "", "Enter an address"},
      {"email=x", "Enter a display name.", "Enter an address"},
  };
  for (const auto& c : cases) {
    auto w = save(c.form);
    ASSERT_EQ(w.Code(), 200) << c.form;
    // When nameMessage is empty this checks only that the span is sent, not that it is empty.
    EXPECT_TRUE(Has(w.Body(),
                    "id=\"displayName-message\" class=\"field-message\" "
                    "hx-swap-oob=\"innerHTML\">" +
                        c.nameMessage))
        << c.form;
    if (!c.emailMessage.empty()) {
      EXPECT_TRUE(Has(w.Body(), c.emailMessage)) << c.form;
    }
    // Every one of these cases leaves the last good values in place.
    EXPECT_EQ(stored(), "Mia | mia@example.com") << c.form;
  }
  // Names and addresses within the rules are stored as sent.
  auto fine = save("displayName=%C3%89lise+%3Cx%3E&email=");
  ASSERT_EQ(fine.Code(), 200);
  EXPECT_EQ(stored(), "Élise <x> | ");
}

TEST_F(AdminPagesTest, TokensMintListRevoke) {
  const Who admin = Admin();
  // Today's date (UTC) lasts until the coming midnight UTC; the raw token is shown once.
  auto minted =
      Call("POST", "/profile/tokens", admin.cookies, admin.partial, "expiresAt=" + Today());
  ASSERT_EQ(minted.Code(), 200);
  EXPECT_TRUE(minted.Body().starts_with("<section class=\"form-panel\" id=\"token-section\">"));
  EXPECT_TRUE(Has(minted.Body(), "Copy this token now — it won&#39;t be shown again."));
  auto list = tokens_->List(testing::Ctx(), "root");
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].ExpiresAt, std::chrono::floor<days>(env_.Now()) + days(1));
  // Adds 13 to skip the marker itself, then the raw token is read at a fixed length.
  const size_t at = minted.Body().find("token-value\">") + 13;
  const std::string raw = minted.Body().substr(at, 43);
  // The new token has a button that copies it.
  EXPECT_TRUE(Has(minted.Body(), "data-copy-text=\"" + raw + "\">Copy</button>")) << minted.Body();
  // Authenticate shows the shown text is a working token that belongs to root.
  auto owner = tokens_->Authenticate(testing::Ctx(), raw);
  ASSERT_TRUE(owner.has_value()) << raw;
  EXPECT_EQ(owner->ID, "root");

  // Neither the list nor the page shows the raw token again.
  auto section = Call("GET", "/profile/tokens", admin.cookies, {{"HX-Request", "true"}});
  ASSERT_EQ(section.Code(), 200);
  EXPECT_FALSE(Has(section.Body(), raw));
  EXPECT_TRUE(Has(section.Body(), "<td>Active</td>"));
  EXPECT_FALSE(Has(Call("GET", "/profile", admin.cookies).Body(), raw));

  // Refused dates: the section again with the message (partial), or the plain text.
  struct Case {
    std::string value, message;
  };
  // The dates cover the past, empty input, an impossible day, month 13, an unpadded month, a sign,
  // a five-digit year and dates past the upper bound. Each case is sent both as a partial request
  // and as a plain form.
  const Case cases[] = {{Today(-1), "expiration date must be in the future"},
                        {"2001-01-01", "expiration date must be in the future"},
                        {"", "invalid expiration date"},
                        {"2030-02-30", "invalid expiration date"},
                        {"2030-13-01", "invalid expiration date"},
                        {"2030-1-01", "invalid expiration date"},
                        {"+030-01-01", "invalid expiration date"},
                        {"20300-01-01", "invalid expiration date"},
                        {"2262-04-11", "expiration date must not be after 2262-04-10"},
                        {"9999-12-31", "expiration date must not be after 2262-04-10"}};
  for (const auto& c : cases) {
    auto w = Call("POST", "/profile/tokens", admin.cookies, admin.partial, "expiresAt=" + c.value);
    EXPECT_EQ(w.Code(), 400) << c.value;
    EXPECT_TRUE(w.Body().starts_with("<section class=\"form-panel\" id=\"token-section\">"))
        << c.value;
    EXPECT_TRUE(Has(w.Body(), "role=\"alert\">" + c.message + "</p>")) << c.value;
    auto plain = Call("POST", "/profile/tokens", admin.cookies, admin.form, "expiresAt=" + c.value);
    EXPECT_EQ(plain.Code(), 400) << c.value;
    EXPECT_EQ(plain.Body(), c.message + "\n") << c.value;
  }
  // Still only the first token is stored, so no refused date stored anything.
  EXPECT_EQ(Count("SELECT count(*) FROM personal_access_tokens"), "1");
  // The last day the store can hold is accepted.
  EXPECT_EQ(
      Call("POST", "/profile/tokens", admin.cookies, admin.partial, "expiresAt=2262-04-10").Code(),
      200);

  // Revoking: not a number is 404; another owner's token is untouched; one's own shows revoked.
  (void)Member();
  auto other = tokens_->Create(testing::Ctx(), "mia", env_.Now() + std::chrono::hours(48));
  ASSERT_TRUE(other.has_value()) << other.error().Message();
  // Letters, trailing junk and a 20-digit number larger than any 64-bit integer. Each is expected
  // to give 404 and leave the page as it is.
  for (const char* id : {"abc", "1x", "99999999999999999999"}) {
    auto w = Call("POST", std::string("/profile/tokens/") + id + "/revoke", admin.cookies,
                  admin.partial);
    EXPECT_EQ(w.Code(), 404) << id;
    EXPECT_EQ(w.Headers().Get("HX-Reswap"), "none") << id;
  }
  // Revoking another owner's token still answers 200, but that token keeps authenticating.
  auto foreign = Call("POST", "/profile/tokens/" + std::to_string(other->Record.ID) + "/revoke",
                      admin.cookies, admin.partial);
  EXPECT_EQ(foreign.Code(), 200);
  EXPECT_TRUE(tokens_->Authenticate(testing::Ctx(), other->Text).has_value());
  // Uses the ID from the first listing. After this the raw token no longer authenticates.
  auto revoked = Call("POST", "/profile/tokens/" + std::to_string((*list)[0].ID) + "/revoke",
                      admin.cookies, admin.partial);
  ASSERT_EQ(revoked.Code(), 200);
  EXPECT_TRUE(Has(revoked.Body(), "<span class=\"badge danger\">⊘ Revoked</span>"));
  EXPECT_FALSE(tokens_->Authenticate(testing::Ctx(), raw).has_value());
}

TEST_F(AdminPagesTest, TokenStatusBadges) {
  // Expiry is compared with the now passed in, not the clock. A revoked token shows as revoked
  // even when its expiry is still ahead.
  const core::Time now = env_.Now();
  struct Case {
    services::Token token;
    std::string want;
  };
  const Case cases[] = {
      {{.ExpiresAt = now + days(1)}, "Active"},
      {{.ExpiresAt = now - days(1)}, "<span class=\"badge warning\">⏳ Expired</span>"},
      {{.ExpiresAt = now + days(1), .RevokedAt = now},
       "<span class=\"badge danger\">⊘ Revoked</span>"},
  };
  for (const auto& c : cases) {
    views::Html out;
    ASSERT_TRUE(views::TokenStatusBadge(out, c.token, now).has_value());
    EXPECT_EQ(out.str(), c.want);
  }
  // Only an active token has a revoke button.
  views::TokensView view{.Now = now};
  for (const auto& c : cases) view.Tokens.push_back(c.token);
  views::Html out;
  ASSERT_TRUE(views::TokensSection(out, view).has_value());
  size_t buttons = 0;
  for (size_t at = out.str().find(">Revoke</button>"); at != std::string::npos;
       at = out.str().find(">Revoke</button>", at + 1)) {
    ++buttons;
  }
  EXPECT_EQ(buttons, 1u);
}

// A token list that cannot be read: the page answers the plain 500, a partial request a toast.
TEST_F(AdminPagesTest, UnreadableTokens) {
  // Dropping the table makes every token read fail, for the page, the fragment and minting alike.
  const Who admin = Admin();
  testing::LogCapture logs;
  testing::Exec(*store_, "DROP TABLE personal_access_tokens");
  auto page = Call("GET", "/profile", admin.cookies);
  EXPECT_EQ(page.Code(), 500);
  EXPECT_EQ(page.Body(), "failed to load tokens\n");
  // The partial failure is a 500 with HX-Reswap none, so the section stays on the page and the
  // text comes as a toast.
  auto partial = Call("GET", "/profile/tokens", admin.cookies, {{"HX-Request", "true"}});
  EXPECT_EQ(partial.Code(), 500);
  EXPECT_EQ(partial.Headers().Get("HX-Reswap"), "none");
  EXPECT_TRUE(Has(partial.Body(), "failed to load tokens"));
  auto mint =
      Call("POST", "/profile/tokens", admin.cookies, admin.partial, "expiresAt=" + Today(2));
  EXPECT_EQ(mint.Code(), 500);
  EXPECT_EQ(mint.Headers().Get("HX-Reswap"), "none");
}

// The people page lists everyone who signed in with their roles, sessions and tokens; its two
// actions cut one person off, log who did it, and leave everyone else alone.
TEST_F(AdminPagesTest, PeoplePageEndsSessionsAndRevokesTokens) {
  // Gives mia two sessions and one token, and gives root a token. The checks below can then show
  // that only mia is affected.
  const Who admin = Admin();
  const Who mia = Member();
  const std::string miasOther = SignIn("mia", {"tessary_member"});
  const auto inAnHour = env_.Now() + std::chrono::hours(1);
  ASSERT_TRUE(tokens_->Create(testing::Ctx(), "mia", inAnHour).has_value());
  auto rootsToken = tokens_->Create(testing::Ctx(), "root", inAnHour);
  ASSERT_TRUE(rootsToken.has_value());

  auto page = Call("GET", "/admin/people", admin.cookies);
  ASSERT_EQ(page.Code(), 200);
  EXPECT_TRUE(Has(page.Body(), "<h1>People</h1>"));
  EXPECT_TRUE(Has(page.Body(), "<strong>root</strong> (you)"));
  EXPECT_TRUE(Has(page.Body(), "<span class=\"badge untracked\">Member</span>"));
  EXPECT_TRUE(Has(page.Body(), "value=\"mia\""));

  testing::LogCapture logs;
  // Both of mia's sessions end, so both cookies are now redirected away from the profile. One log
  // line names the user, the acting admin and the count.
  auto ended = Call("POST", "/admin/people/sessions", admin.cookies, admin.partial, "user=mia");
  ASSERT_EQ(ended.Code(), 200) << ended.Body();
  EXPECT_TRUE(Has(ended.Body(), "2 sessions ended."));
  EXPECT_EQ(Count("SELECT count(*) FROM sessions WHERE user_id = 'mia'"), "0");
  EXPECT_EQ(Call("GET", "/profile", mia.cookies).Code(), 303);
  EXPECT_EQ(Call("GET", "/profile", {{"tessary_session", miasOther}}).Code(), 303);
  auto line = logs.WithMsg("sessions ended by an administrator");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0]["user_id"], "mia");
  EXPECT_EQ(line[0]["actor"], "root");
  EXPECT_EQ(line[0]["count"], 2);

  // Only mia's unrevoked token is revoked; root's token still authenticates.
  auto revoked = Call("POST", "/admin/people/tokens", admin.cookies, admin.partial, "user=mia");
  ASSERT_EQ(revoked.Code(), 200) << revoked.Body();
  EXPECT_TRUE(Has(revoked.Body(), "1 token revoked."));
  EXPECT_EQ(Count("SELECT count(*) FROM personal_access_tokens WHERE user_id = 'mia' AND "
                  "revoked_at IS NULL"),
            "0");
  EXPECT_TRUE(tokens_->Authenticate(testing::Ctx(), rootsToken->Text).has_value());
  EXPECT_EQ(logs.WithMsg("tokens revoked by an administrator").size(), 1u);

  // Unknown people, guests and forms without the token change nothing.
  for (const char* body : {"user=ghost", "user=guest%3A1", "user="}) {
    auto w = Call("POST", "/admin/people/tokens", admin.cookies, admin.partial, body);
    EXPECT_EQ(w.Code(), 200) << body;
    EXPECT_TRUE(Has(w.Body(), "There is no such person.")) << body;
  }
  // Without a token the request is refused with 403. Root keeps its single session from Admin().
  http::HeaderMap noToken{{"Origin", kOrigin}, {"HX-Request", "true"}};
  EXPECT_EQ(Call("POST", "/admin/people/sessions", admin.cookies, noToken, "user=root").Code(),
            403);
  EXPECT_EQ(Count("SELECT count(*) FROM sessions WHERE user_id = 'root'"), "1");
}

}  // namespace
}  // namespace tessary::web
