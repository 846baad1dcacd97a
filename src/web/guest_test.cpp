// Guest access in-process: the access-code page, redemption under the attempt limit, and the
// administrators' guest-code page with its partial updates.
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "core/strings.h"
#include "core/timefmt.h"
#include "web/test_support.h"
#include "web/views/guest.h"

namespace tessary::web {
namespace {

// Plain substring search; the tests use it to find rendered fragments in HTML bodies.
bool Has(const std::string& body, std::string_view needle) {
  return body.find(needle) != std::string::npos;
}

// Records the guest redemption outcomes beside the login events.
class GuestObserver : public testing::RecordingObserver {
 public:
  // Guarded by mu_ because requests may report outcomes from server threads while the test reads
  // them.
  void GuestRedemption(std::string_view outcome) override {
    std::lock_guard lock(mu_);
    outcomes_.emplace_back(outcome);
  }
  // Returns a copy taken under the lock, so the caller compares a snapshot in the order the
  // outcomes were recorded.
  std::vector<std::string> Outcomes() {
    std::lock_guard lock(mu_);
    return outcomes_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> outcomes_;
};

class GuestTest : public testing::WebTest {
 protected:
  // The handlers and the routes as the application registers them.
  void BuildGuest(std::string trustedProxies = "", std::string publicOrigin = "") {
    // Trusted-proxy prefixes use the same parser as the application; the default "" is asserted to
    // parse as well.
    auto proxies = http::ParseIPPrefixes(trustedProxies);
    ASSERT_TRUE(proxies.has_value());
    Deps deps = AllDeps();
    // Routes every observer event to outcomes_, which keeps guest redemption outcomes in order
    // beside the recorded login events.
    deps.Obs = &outcomes_;
    deps.PublicOrigin = std::move(publicOrigin);
    deps.TrustedProxies = std::move(*proxies);
    BuildWith(std::move(deps));
  }

  // The creator "root" is upserted as an administrator first, because the code is created in that
  // user's name.
  services::GuestCode NewCode(std::string label = "Friends") {
    EXPECT_TRUE(users_->Upsert(testing::Ctx(), "root", "", "Root", {"tessary_admin"}).has_value());
    auto code = guests_->Create(testing::Ctx(), label, "root", std::nullopt);
    EXPECT_TRUE(code.has_value()) << code.error().Message();
    // After a failed EXPECT this returns an empty code, so the test goes on and fails on its own
    // checks.
    return code.value_or(services::GuestCode{});
  }

  GuestObserver outcomes_;

  http::ResponseRecorder Redeem(const std::string& code, http::HeaderMap headers = {},
                                const std::map<std::string, std::string>& cookies = {}) {
    // Defaults to the site's own origin so that only the code decides the answer; a caller may
    // still pass another Origin.
    if (!headers.Has("Origin")) headers.Set("Origin", kOrigin);
    return Call("POST", "/guest", cookies, std::move(headers), "code=" + code + "&next=%2Fsearch");
  }

  // A signed-in administrator's partial request with the session's token.
  http::ResponseRecorder AdminPost(const std::string& target, const std::string& body,
                                   const std::string& sub = "root",
                                   std::vector<std::string> groups = {"tessary_admin"}) {
    // Each call signs in again and sends that session's cookie with its CSRF token, so posts never
    // share a session.
    const std::string sid = SignIn(sub, groups);
    http::HeaderMap h;
    h.Set("Origin", kOrigin);
    h.Set("HX-Request", "true");
    h.Set("X-CSRF-Token", web_->CSRFToken(sid));
    return Call("POST", target, {{"tessary_session", sid}}, std::move(h), body);
  }
};

TEST_F(GuestTest, PageFillsTheCodeInWithoutRedeemingAndIsNeverCachedOrReferred) {
  BuildGuest();
  const auto code = NewCode();
  auto w = Call("GET", "/guest?code=" + code.Code + "&next=%2Fread%2Fx");
  EXPECT_EQ(w.Code(), 200);
  EXPECT_TRUE(Has(w.Body(), "value=\"" + code.Code + "\"")) << w.Body();
  EXPECT_TRUE(Has(w.Body(), R"(name="next" value="/read/x")"));
  EXPECT_EQ(SetCookieLine(w, kSessionCookie), "");
  // Showing the page must not redeem the code: no cookie is set and the sessions table stays
  // empty.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sessions"), "0");
  EXPECT_EQ(w.Headers().Get("Cache-Control"), "no-store");
  EXPECT_EQ(w.Headers().Get("Referrer-Policy"), "strict-origin");

  // Somebody signed in is sent home; the link redeems nothing.
  const std::string sid = SignIn("alice", {"tessary_member"});
  // A signed-in visitor is redirected to "/" and the only session is still alice's, so a link
  // click never swaps a session.
  w = Call("GET", "/guest?code=" + code.Code, {{"tessary_session", sid}});
  EXPECT_EQ(w.Code(), 303);
  EXPECT_EQ(w.Headers().Get("Location"), "/");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sessions"), "1");
}

TEST_F(GuestTest, RedeemChecksTheOriginAndOpensAGuestSession) {
  BuildGuest();
  const auto code = NewCode("Visitors <b>");
  struct Case {
    std::string name, origin, referer, body;
    int status;
  };
  // The first four cases fail the origin check (403) before the code is looked at; the last three
  // pass it and fail on the code itself (400).
  const std::vector<Case> refused = {
      {"no origin or referer", "", "", "code=" + code.Code, 403},
      {"foreign origin", "http://evil.example", "", "code=" + code.Code, 403},
      {"other port", "http://docs.example.com:9090", "", "code=" + code.Code, 403},
      {"null origin", "null", "", "code=" + code.Code, 403},
      {"wrong code", kOrigin, "", "code=AAAAA-AAAAA", 400},
      {"empty code", kOrigin, "", "code=---", 400},
      {"unreadable form", kOrigin, "", "code=%zz", 400},
  };
  // Each refusal also sets no session cookie, and the sessions table stays empty after all of
  // them.
  for (const auto& c : refused) {
    http::HeaderMap h;
    h.Set("Origin", c.origin);
    if (!c.referer.empty()) h.Set("Referer", c.referer);
    auto w = Call("POST", "/guest", {}, std::move(h), c.body);
    EXPECT_EQ(w.Code(), c.status) << c.name;
    EXPECT_EQ(SetCookieLine(w, kSessionCookie), "") << c.name;
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sessions"), "0");

  // Typed in lower case without hyphens, from a page of the site (Referer only).
  http::HeaderMap h;
  // An empty Origin makes the check fall back to the Referer, which here names a page of the site.
  h.Set("Origin", "");
  h.Set("Referer", std::string(kOrigin) + "/guest");
  // Redemption must normalise input: "ABCDE-FGHIJ" typed as "abcdefghij" still matches.
  std::string typed = code.Code;
  std::erase(typed, '-');
  auto w = Call("POST", "/guest", {}, std::move(h),
                "code=" + core::ASCIILower(typed) + "&next=%2F%2Fevil.example");
  // The protocol-relative next "//evil.example" is not followed; the redirect goes to "/" instead.
  ASSERT_EQ(w.Code(), 303) << w.Body();
  EXPECT_EQ(w.Headers().Get("Location"), "/");
  const std::string sid = SetCookieValue(w, kSessionCookie);
  ASSERT_FALSE(sid.empty());
  const std::string userID = code.GuestUserID();
  // The guest user takes the label as its display name, stored unescaped, with an empty email, so
  // the row reads "Visitors <b>|".
  EXPECT_EQ(Count("SELECT display_name || '|' || email FROM users WHERE id = '" + userID + "'"),
            "Visitors <b>|");
  // The sessions table keys rows by the SHA-256 hex of the cookie value and links each guest
  // session to its code's id.
  EXPECT_EQ(Count("SELECT guest_code_id FROM sessions WHERE id = sha256_hex('" + sid + "')"),
            std::to_string(code.ID));

  // The guest reads; the app bar shows the guest badge.
  w = Call("GET", "/whoami", {{"tessary_session", sid}});
  // /whoami answers with the user id on the first line, so the cookie identifies the code's guest
  // user.
  EXPECT_EQ(w.Code(), 200);
  EXPECT_TRUE(w.Body().starts_with(userID + "\n"));
}

TEST_F(GuestTest, PostingACodeWhileSignedInReplacesTheSession) {
  BuildGuest();
  const auto code = NewCode();
  const std::string member = SignIn("alice", {"tessary_member"});
  auto w = Redeem(code.Code, {}, {{"tessary_session", member}});
  ASSERT_EQ(w.Code(), 303);
  // Unlike the GET page, a POST from a signed-in member redeems the code and follows the form's
  // next.
  EXPECT_EQ(w.Headers().Get("Location"), "/search");
  EXPECT_NE(SetCookieValue(w, kSessionCookie), member);
  // The member's old session row is deleted, not left alongside the new guest session.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sessions WHERE id = sha256_hex('" + member + "')"), "0");
}

TEST_F(GuestTest, TwentyWrongCodesThrottleEvenTheRightOne) {
  BuildGuest();
  const auto code = NewCode();
  // 19 failures stay just under the limit of 20 per 60 seconds.
  for (int i = 0; i < 19; ++i) ASSERT_EQ(Redeem("WRONG-" + std::to_string(i)).Code(), 400);
  // The 20th attempt may still be the right one, and the 19 failures keep counting.
  EXPECT_EQ(Redeem(code.Code).Code(), 303);
  // This is the 20th failure; it is still answered 400, and from here on every attempt is blocked.
  EXPECT_EQ(Redeem("WRONG-19").Code(), 400);
  // Once blocked, even the right code gets 429 and no session.
  for (const std::string& attempt : {std::string("WRONG-20"), code.Code}) {
    auto w = Redeem(attempt);
    EXPECT_EQ(w.Code(), 429) << attempt;
    EXPECT_EQ(w.Headers().Get("Retry-After"), "60");
    EXPECT_TRUE(Has(w.Body(), "Too many wrong codes. Try again in a minute.")) << w.Body();
    // The throttled page keeps the form's next value so a later retry returns to /search.
    EXPECT_TRUE(Has(w.Body(), R"(value="/search")")) << "the return path stays";
    EXPECT_EQ(SetCookieLine(w, kSessionCookie), "");
  }
  // Expected order: 19 "invalid", the success "ok", the 20th failure "invalid", then two
  // "throttled".
  std::vector<std::string> want(19, "invalid");
  want.insert(want.end(), {"ok", "invalid", "throttled", "throttled"});
  EXPECT_EQ(outcomes_.Outcomes(), want);
}

TEST_F(GuestTest, BehindTrustedProxiesEachForwardedClientHasItsOwnLimit) {
  struct Case {
    std::string name, trusted;
    bool otherClientThrottled;
  };
  for (const Case& c : {Case{"no proxies: the header is ignored", "", true},
                        Case{"trusted peer: the forwarded client", "192.0.2.0/24", false}}) {
    // Each case builds a fresh handler set and so starts with an empty attempt limiter.
    BuildGuest(c.trusted);
    http::HeaderMap first;
    first.Set("X-Forwarded-For", "203.0.113.5");
    for (int i = 0; i < 20; ++i) ASSERT_EQ(Redeem("WRONG", first).Code(), 400) << c.name;
    EXPECT_EQ(Redeem("WRONG", first).Code(), 429) << c.name;
    http::HeaderMap other;
    other.Set("X-Forwarded-For", "203.0.113.6");
    // Without trusted proxies the X-Forwarded-For header is ignored, so both addresses share the
    // peer's count and the second is already blocked; the second case expects the peer to be
    // trusted, so each forwarded address keeps its own count.
    EXPECT_EQ(Redeem("WRONG", other).Code(), c.otherClientThrottled ? 429 : 400) << c.name;
  }
}

TEST_F(GuestTest, AdminPageListsCodesWithLinksAndUTCDates) {
  for (const std::string publicOrigin : {"", "https://docs.example.com"}) {
    BuildGuest("", publicOrigin);
    const auto code = NewCode();
    const std::string sid = SignIn("root", {"tessary_admin"});
    auto w = Call("GET", "/admin/guests", {{"tessary_session", sid}});
    ASSERT_EQ(w.Code(), 200);
    // The copy link uses PublicOrigin when one is set, otherwise the origin the request was sent
    // to.
    const std::string origin = publicOrigin.empty() ? kOrigin : publicOrigin;
    EXPECT_TRUE(Has(w.Body(), "data-copy-text=\"" + origin + "/guest?code=" + code.Code + "\""))
        << w.Body();
    // The date field's minimum is tomorrow, because expiring on today's date is refused.
    EXPECT_TRUE(Has(w.Body(), "min=\"" + Tomorrow() + "\""));
    EXPECT_TRUE(Has(w.Body(), "<title>Guest codes · tessary</title>"));
    EXPECT_TRUE(Has(w.Body(), R"(<a class="current" href="/admin/guests">Guests</a>)"));
    // The strict CSP forbids inline style attributes, so the page must carry none.
    EXPECT_FALSE(Has(w.Body(), "style=")) << "no inline styles under the strict CSP";
  }
}

TEST_F(GuestTest, CreateAnswersThePanelWithAToast) {
  BuildGuest();
  struct Case {
    std::string name, body;
    int status;
    std::string toast;
  };
  // "signed" rejects a sign before the year; "before time" is year 1, refused as past rather than
  // as malformed; 81 characters is one over the label limit.
  const std::vector<Case> cases = {
      {"never", "label=Team&never=1", 200, "Guest code created."},
      {"date", "label=Team&expiresAt=2031-02-03", 200, "Guest code created."},
      {"both", "label=Team&expiresAt=2031-02-03&never=1", 400,
       "Choose either an expiry date or never expires, not both"},
      {"neither", "label=Team", 400, "Choose an expiry date or never expires"},
      {"bad date", "label=Team&expiresAt=2031-02-30", 400, "The expiry date is not valid"},
      {"bad format", "label=Team&expiresAt=03.02.2031", 400, "The expiry date is not valid"},
      {"signed", "label=Team&expiresAt=%2B031-02-03", 400, "The expiry date is not valid"},
      {"past", "label=Team&expiresAt=2001-01-01", 400, "The expiry must be in the future"},
      {"too far", "label=Team&expiresAt=9999-12-31", 400, "The expiry must not be after"},
      {"before time", "label=Team&expiresAt=0001-01-01", 400, "The expiry must be in the future"},
      {"blank label", "label=%20%20&never=1", 400, "A label is required"},
      {"long label", "label=" + std::string(81, 'x') + "&never=1", 400,
       "The label may have at most 80 characters"},
  };
  int created = 0;
  for (const auto& c : cases) {
    auto w = AdminPost("/admin/guests", c.body);
    EXPECT_EQ(w.Code(), c.status) << c.name << "\n" << w.Body();
    EXPECT_TRUE(w.Body().starts_with(R"(<section id="guest-panel" class="window">)")) << c.name;
    // The toast class follows the status: info on success, danger on refusal.
    const std::string toast = c.status == 200 ? "toast info" : "toast danger";
    EXPECT_TRUE(Has(w.Body(), toast)) << c.name;
    EXPECT_TRUE(Has(w.Body(), c.toast)) << c.name << "\n" << w.Body();
    // A refusal is also said under the form, where it stays.
    EXPECT_EQ(Has(w.Body(), R"(<p class="field-message" role="alert">)" + std::string(c.toast)),
              c.status != 200)
        << c.name;
    // Only "never" and "date" succeed, so two codes should exist afterwards.
    if (c.status == 200) ++created;
  }
  // Of those two rows only the dated one has a non-null expires_at.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM guest_codes"), std::to_string(created));
  // A date D lasts through the whole of D in UTC.
  EXPECT_EQ(Count("SELECT expires_at FROM guest_codes WHERE expires_at IS NOT NULL"),
            "2031-02-04T00:00:00Z");

  // A refused creation keeps what was typed.
  auto w = AdminPost("/admin/guests", "label=Kept+%22label%22&expiresAt=2001-01-01");
  // The refused label comes back HTML-escaped in the field: a double quote becomes &#34;.
  EXPECT_TRUE(Has(w.Body(), R"(name="label" value="Kept &#34;label&#34;")")) << w.Body();
  EXPECT_TRUE(Has(w.Body(), R"(value="2001-01-01")"));
  // An absurdly long one comes back cut, not echoed whole.
  w = AdminPost("/admin/guests", "label=" + std::string(100000, 'y') + "&never=1");
  // The label is echoed back cut to its first 200 characters, so a 100000-character post is not
  // sent back whole.
  EXPECT_EQ(w.Code(), 400);
  EXPECT_TRUE(Has(w.Body(), "value=\"" + std::string(200, 'y') + "\""));
  EXPECT_FALSE(Has(w.Body(), std::string(201, 'y')));
}

TEST_F(GuestTest, CodeOfDayDStaysActiveThroughDInUTC) {
  // Stored expiry is the start of the day after the chosen date: choosing 2031-02-03 stores
  // 2031-02-04T00:00:00Z.
  services::GuestCode code{.ExpiresAt = core::ParseDBTime("2031-02-04T00:00:00Z")};
  EXPECT_EQ(views::guestStatus(code, core::ParseDBTime("2031-02-03T23:59:59Z")), "active");
  // The boundary is exclusive: one second before the stored instant the code is active, at the
  // instant it has expired.
  EXPECT_EQ(views::guestStatus(code, core::ParseDBTime("2031-02-04T00:00:00Z")), "expired");
  // The shown date is the day before the stored instant, the last whole day the code works.
  EXPECT_EQ(views::guestExpiry(code), "through 2031-02-03");
  code.RevokedAt = core::ParseDBTime("2030-01-01T00:00:00Z");
  // Revocation wins over the expiry, even at a time before both the revocation and the expiry.
  EXPECT_EQ(views::guestStatus(code, core::ParseDBTime("2029-01-01T00:00:00Z")), "revoked");
  EXPECT_EQ(views::guestExpiry(services::GuestCode{}), "never");
}

TEST_F(GuestTest, RevokeEndsTheGuestsSessionsAndAnswersTwiceWithAWarning) {
  BuildGuest();
  const auto code = NewCode();
  auto guest = Redeem(code.Code);
  ASSERT_EQ(guest.Code(), 303);
  const std::string path = "/admin/guests/" + std::to_string(code.ID) + "/revoke";

  // Revoking also ends the guest's live session: its /whoami below is redirected instead of
  // answered.
  auto w = AdminPost(path, "");
  EXPECT_EQ(w.Code(), 200);
  EXPECT_TRUE(Has(w.Body(), "Guest code revoked.")) << w.Body();
  EXPECT_TRUE(Has(w.Body(), "⊘ Revoked"));
  // The revoked row drops its copy link.
  EXPECT_FALSE(Has(w.Body(), "data-copy-text")) << "a revoked code has no link to copy";
  EXPECT_EQ(
      Call("GET", "/whoami", {{"tessary_session", SetCookieValue(guest, kSessionCookie)}}).Code(),
      303);

  // A second revoke is not an error: status 200 with a warning toast.
  w = AdminPost(path, "");
  EXPECT_EQ(w.Code(), 200);
  EXPECT_TRUE(Has(w.Body(), "toast warning"));
  EXPECT_TRUE(Has(w.Body(), "That code was already revoked or no longer exists."));

  // An id that is no number: 404; a partial request keeps its panel (no swap, a toast).
  for (const std::string id : {"abc", "1x", "99999999999999999999", "-"}) {
    // Ids that are not a whole number in range, including a 20-digit overflow, are 404, and the
    // partial request gets no swap.
    w = AdminPost("/admin/guests/" + id + "/revoke", "");
    EXPECT_EQ(w.Code(), 404) << id;
    EXPECT_EQ(w.Headers().Get("HX-Reswap"), "none") << id;
  }
}

TEST_F(GuestTest, AdminRoutesRefuseOthers) {
  BuildGuest();
  // A member's form post gets the guard's redirect; a partial one a whole-page redirect.
  const std::string member = SignIn("alice", {"tessary_member"});
  // Plain form post without HX-Request: the admin guard answers with its 303 to "/".
  http::HeaderMap h;
  h.Set("Origin", kOrigin);
  h.Set("X-CSRF-Token", web_->CSRFToken(member));
  auto w = Call("POST", "/admin/guests", {{"tessary_session", member}}, h, "label=x&never=1");
  EXPECT_EQ(w.Code(), 303);
  EXPECT_EQ(w.Headers().Get("Location"), "/");
  w = AdminPost("/admin/guests", "label=x&never=1", "alice", {"tessary_member"});
  // The partial request gets 204 with HX-Redirect, so the browser loads "/" as a whole page
  // instead of swapping it into the panel.
  EXPECT_EQ(w.Code(), 204);
  EXPECT_EQ(w.Headers().Get("HX-Redirect"), "/");
  w = Call("GET", "/admin/guests", {{"tessary_session", member}});
  EXPECT_EQ(w.Code(), 303);
  // No token: the CSRF check refuses before the handler.
  const std::string admin = SignIn("root", {"tessary_admin"});
  // An administrator's session without the X-CSRF-Token header: the CSRF middleware refuses before
  // any admin check runs.
  http::HeaderMap noToken;
  noToken.Set("Origin", kOrigin);
  w = Call("POST", "/admin/guests", {{"tessary_session", admin}}, noToken, "label=x&never=1");
  EXPECT_EQ(w.Code(), 403);
  EXPECT_EQ(w.Body(), "invalid csrf token\n");
  // None of the three refused posts created a code.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM guest_codes"), "0");
}

TEST(GuestsPanel, DatesAreUTCWhateverTheServersZone) {
  // A zone 14 hours ahead of UTC: late on 15 June UTC it is already the 16th there.
  const char* saved = std::getenv("TZ");
  // The old TZ is copied now, because setenv below may invalidate the pointer getenv returned.
  const std::string before = saved != nullptr ? saved : "";
  ::setenv("TZ", "AHEAD-14", 1);
  ::tzset();
  // Created at 23:30 UTC on the 15th, which is already the 16th in the +14 zone.
  services::GuestCode code{.ID = 7,
                           .Label = "Team",
                           .Code = "7K3QZ-M9XTB-2HW4R-PDN6C",
                           .CreatedAt = core::ParseDBTime("2030-06-15T23:30:00Z"),
                           .ExpiresAt = core::ParseDBTime("2030-06-20T00:00:00Z")};
  views::Html out;
  ASSERT_TRUE(views::GuestsPanel(out, {.Codes = {code},
                                       .Origin = "https://docs.example.com",
                                       .Now = core::ParseDBTime("2030-06-15T23:30:00Z")})
                  .has_value());
  if (saved != nullptr) {
    ::setenv("TZ", before.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  const std::string& html = out.str();
  // Tomorrow is counted from Now in UTC: 15 June 23:30 UTC gives the 16th, where local time would
  // give the 17th.
  EXPECT_TRUE(Has(html, R"(min="2030-06-16")")) << html;
  // An expiry stored as 2030-06-20T00:00:00Z is shown as through the 19th.
  EXPECT_TRUE(Has(html, "<td class=\"mono\">through 2030-06-19</td>"));
  // The creation date stays the 15th in UTC, not the 16th of the local zone.
  EXPECT_TRUE(Has(html, "<td class=\"mono\">2030-06-15</td>"));
  EXPECT_TRUE(Has(html, "UTC"));
  // Each button disables itself while its request runs, so a double click sends one request.
  EXPECT_TRUE(Has(html, R"(hx-disabled-elt="this">Revoke</button>)")) << html;
  // Per the comment above, the create form disables its submit button while its request runs.
  EXPECT_TRUE(Has(html, R"(hx-disabled-elt="find button")"));
  EXPECT_TRUE(
      Has(html, R"(data-copy-text="https://docs.example.com/guest?code=7K3QZ-M9XTB-2HW4R-PDN6C")"));
}

}  // namespace
}  // namespace tessary::web
