// The reading pages in-process: home, search (page and fragment), read, assets and the frame
// around them, over the example library indexed into a temporary data directory.
#include <cstdlib>
#include <filesystem>

#include "docs/library.h"
#include "html/sanitize.h"
#include "search/index.h"
#include "services/indexer.h"
#include "services/pages.h"
#include "web/test_support.h"
#include "web/util.h"
#include "web/views/home.h"
#include "web/views/read.h"
#include "web/views/search.h"

namespace tessary::web {
namespace {

bool Has(const std::string& body, std::string_view needle) {
  return body.find(needle) != std::string::npos;
}

class PagesTest : public testing::WebTest {
 protected:
  // The handlers with every service, and the routes as the application registers them.
  void BuildPages(std::string about = "", std::string publicOrigin = "") {
    Deps deps = AllDeps();
    deps.PublicOrigin = std::move(publicOrigin);
    deps.AboutURL = std::move(about);
    BuildWith(std::move(deps));
  }

  void IndexAll() {
    auto run = indexer_->Start(testing::Ctx(), services::kModeIncremental, "startup", "");
    ASSERT_TRUE(run.has_value()) << run.error().Message();
    indexer_->Wait();
  }

  std::map<std::string, std::string> Member() {
    return {{"tessary_session", SignIn("mia", {"tessary_member"})}};
  }
};

// Each target, including assets and print pages, is checked without a session cookie. Each one
// must answer 303 to the login page, with the whole target query-escaped into next so that login
// can send the user back.
TEST_F(PagesTest, EveryPageNeedsALogin) {
  BuildPages();
  for (const char* target : {"/", "/search?q=x", "/read/atlas/2.0/index",
                             "/asset/atlas/2.0/assets/atlas-logo.svg", "/print/atlas/2.0/main"}) {
    auto w = Call("GET", target);
    EXPECT_EQ(w.Code(), 303) << target;
    // For example, a request for "/search?q=ab" becomes next=%2Fsearch%3Fq%3Dab. The
    // partial-request case below shows this exact form.
    EXPECT_EQ(w.Headers().Get("Location"), "/login?next=" + core::QueryEscape(target)) << target;
  }
  // Other methods are not allowed.
  auto post = Call("POST", "/search", Member(), {{"Origin", kOrigin}});
  EXPECT_EQ(post.Code(), 405);
  EXPECT_EQ(post.Headers().Get("Allow"), "GET, HEAD");
  // A partial request is told to load the login page as a whole, returning to its page.
  auto w = Call(
      "GET", "/search?q=x", {},
      {{"HX-Request", "true"}, {"HX-Current-URL", "http://docs.example.com:8080/search?q=ab"}});
  EXPECT_EQ(w.Code(), 204);
  EXPECT_EQ(w.Headers().Get("HX-Redirect"), "/login?next=%2Fsearch%3Fq%3Dab");
}

// The about setting is given here and an admin signs in, so the frame shows every section link.
TEST_F(PagesTest, FrameAndHeaders) {
  BuildPages("https://me.example.com/");
  const std::string sid = SignIn("root", {"tessary_admin"});
  auto w = Call("GET", "/", {{"tessary_session", sid}});
  ASSERT_EQ(w.Code(), 200);
  const std::string& body = w.Body();
  // The token comes from the session id. The same value must appear in the meta tag, in the body's
  // hx-headers and in the hidden logout input.
  const std::string token = web_->CSRFToken(sid);
  EXPECT_EQ(w.Headers().Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(w.Headers().Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(w.Headers().Get("X-Frame-Options"), "DENY");
  EXPECT_EQ(w.Headers().Get("Referrer-Policy"), "same-origin");
  EXPECT_EQ(w.Headers().Get("Cache-Control"), "no-store");
  const std::string csp = w.Headers().Get("Content-Security-Policy");
  EXPECT_TRUE(Has(csp, "script-src 'self';")) << csp;
  EXPECT_TRUE(Has(csp, "frame-ancestors 'none'")) << csp;
  // A plain substring check on "unsafe" rules out every unsafe-prefixed source in the policy at
  // once.
  EXPECT_FALSE(Has(csp, "unsafe")) << csp;

  EXPECT_TRUE(Has(body, "<title>Documentation · tessary</title>"));
  EXPECT_TRUE(Has(body, "<meta name=\"csrf-token\" content=\"" + token + "\">"));
  // The hx-headers JSON sits inside an attribute, so its double quotes are escaped as &#34;.
  EXPECT_TRUE(Has(body, "<body hx-headers=\"{&#34;X-CSRF-Token&#34;:&#34;" + token + "&#34;}\">"));
  EXPECT_TRUE(Has(body, "<input type=\"hidden\" name=\"csrf_token\" value=\"" + token + "\">"));
  // The htmx config is also attribute-escaped JSON. It turns off htmx's history cache and its
  // injected indicator styles.
  EXPECT_TRUE(Has(body, "&#34;historyCacheSize&#34;:0"));
  EXPECT_TRUE(Has(body, "&#34;includeIndicatorStyles&#34;:false"));
  // The page has no inline style attributes and no inline script, matching a policy that allows no
  // unsafe source.
  EXPECT_FALSE(Has(body, " style=\""));
  EXPECT_FALSE(Has(body, "<script>"));  // no inline script
  // The head loads htmx before the deferred scripts, in order.
  const size_t htmx = body.find("<script src=\"/static/htmx.js\"></script>");
  const size_t toast = body.find("<script src=\"/static/js/toast.js\" defer=\"\">");
  const size_t copy = body.find("/static/js/copy-link.js");
  const size_t hl = body.find("/static/js/hl.js");
  ASSERT_NE(htmx, std::string::npos);
  EXPECT_LT(htmx, toast);
  EXPECT_LT(toast, copy);
  EXPECT_LT(copy, hl);
  // Section links in order, the current one marked; admins see Index and Guests.
  EXPECT_TRUE(
      Has(body,
          "<a class=\"\" href=\"https://me.example.com/\">About Me</a> <a class=\"current\" "
          "href=\"/\">Documentation</a> <a class=\"\" href=\"/search\">Search</a> <a "
          "class=\"\" href=\"/admin/index\">Index</a> <a class=\"\" "
          "href=\"/admin/guests\">Guests</a>"));
  // The avatar shows the upper-cased first character of the display name, so "root" gives R.
  EXPECT_TRUE(Has(body, "<a class=\"avatar\" href=\"/profile\" title=\"root\">R</a>"));
  EXPECT_TRUE(Has(body, "<div id=\"toast-region\""));

  // Without the setting there is no "About Me"; a member sees no admin links.
  BuildPages();
  auto m = Call("GET", "/", Member());
  EXPECT_FALSE(Has(m.Body(), "About Me"));
  EXPECT_FALSE(Has(m.Body(), "/admin/index"));
}

// Behind a proxy that rewrites Host, posts must come from the configured public origin.
TEST_F(PagesTest, PublicOriginDecidesTheOriginCheck) {
  // The public origin is set while the Host header says internal:8080. Only an Origin equal to the
  // configured origin passes. The same host over http fails because the scheme differs, and an
  // Origin matching the Host header also fails once a public origin is configured.
  BuildPages("", "https://docs.example.com");
  const std::map<std::string, std::string> cookies = Member();
  // Each case pairs one Origin value with the status it must produce.
  struct Case {
    std::string origin;
    int code;
  };
  for (const Case& c : {Case{"https://docs.example.com", 303}, Case{"http://docs.example.com", 403},
                        Case{"http://internal:8080", 403}}) {
    // Logout serves as the POST target because it needs only a session and an origin. A pass shows
    // as its 303 redirect.
    auto w = Call("POST", "/logout", cookies, {{"Host", "internal:8080"}, {"Origin", c.origin}});
    EXPECT_EQ(w.Code(), c.code) << c.origin;
  }
}

// A failing fragment request keeps the page usable: nothing is swapped, a toast tells why.
TEST_F(PagesTest, FailuresOfPartialRequestsComeAsToasts) {
  // LogCapture collects what failRequest logs, so the test can count messages.
  BuildPages();
  testing::LogCapture logs;
  // The HX-Request header is what makes failRequest answer as a fragment.
  http::Request r = http::NewTestRequest("GET", "/search?q=x", "", {{"HX-Request", "true"}});
  http::ResponseRecorder w;
  // failRequest is called directly with an error, without going through a route.
  web_->failRequest(w, r, "search failed", Error::New("disk on fire"));
  EXPECT_EQ(w.Code(), 500);
  // HX-Reswap none stops htmx from swapping the error body into its target. The page is left as it
  // was.
  EXPECT_EQ(w.Headers().Get("HX-Reswap"), "none");
  EXPECT_TRUE(
      w.Body().starts_with("<div id=\"toast-region\" hx-swap-oob=\"beforeend\"><div "
                           "class=\"toast danger\">"));
  EXPECT_TRUE(Has(w.Body(), "search failed"));
  // The failure is logged exactly once under the given message.
  EXPECT_EQ(logs.WithMsg("search failed").size(), 1u);

  // The same failure without HX-Request is a full navigation. It gets a plain-text body: the
  // message plus a newline.
  http::Request page = http::NewTestRequest("GET", "/search?q=x", "", {});
  http::ResponseRecorder plain;
  web_->failRequest(plain, page, "search failed", Error::New("disk on fire"));
  EXPECT_EQ(plain.Code(), 500);
  EXPECT_EQ(plain.Body(), "search failed\n");
}

TEST_F(PagesTest, NavUserInitialAndGuestBadge) {
  // A missing user gives no nav user at all.
  EXPECT_EQ(navUserFrom(nullptr), std::nullopt);
  auth::User u{.Sub = "e", .DisplayName = "élise", .Groups = {"tessary_member"}};
  // The initial is one upper-cased UTF-8 character, so "élise" gives the two-byte É and not a
  // single byte.
  EXPECT_EQ(navUserFrom(&u)->Initial, "É");
  u.DisplayName = "";
  // An empty display name falls back to "?".
  EXPECT_EQ(navUserFrom(&u)->Initial, "?");
  u.Guest = true;
  u.DisplayName = "Visitor";
  views::Html out;
  // Layout renders the frame around a body callback. This one writes nothing and succeeds.
  ASSERT_TRUE(views::Layout(out, {.User = navUserFrom(&u)}, [](views::Html&) -> Result<void> {
                return {};
              }).has_value());
  // A guest gets the guest badge with the display name instead of an avatar, and can still log
  // out.
  EXPECT_TRUE(Has(out.str(),
                  "<span class=\"badge untracked\" title=\"Signed in with an access "
                  "code\">Guest: Visitor</span>"));
  EXPECT_FALSE(Has(out.str(), "avatar"));
  EXPECT_TRUE(Has(out.str(), "action=\"/logout\""));
}

TEST_F(PagesTest, SharedComponents) {
  views::Html toast;
  // The toast text is HTML-escaped; the expected output shows "<now>" as &lt;now&gt;.
  ASSERT_TRUE(views::Toast(toast, "success", "Done <now>").has_value());
  EXPECT_EQ(toast.str(),
            "<div id=\"toast-region\" hx-swap-oob=\"beforeend\"><div class=\"toast success\">"
            "<svg width=\"16\" height=\"16\" viewBox=\"0 0 24 24\" fill=\"none\" "
            "aria-hidden=\"true\" stroke=\"currentColor\" stroke-width=\"2.5\" "
            "stroke-linecap=\"round\" stroke-linejoin=\"round\"><path d=\"M20 6 9 17l-5-5\">"
            "</path></svg>Done &lt;now&gt;</div></div>");
  views::Html status;
  ASSERT_TRUE(views::SettingsStatus(status, std::nullopt).has_value());
  // With no status, SettingsStatus leaves an empty placeholder span followed by a space.
  EXPECT_EQ(status.str(), "<span id=\"form-save-status\"></span> ");
  views::Html badge;
  ASSERT_TRUE(views::RoleBadge(badge, true).has_value());
  EXPECT_TRUE(badge.str().starts_with("<span class=\"badge admin\"><svg ")) << badge.str();
  EXPECT_TRUE(badge.str().ends_with("</svg>Admin</span>")) << badge.str();
  // The admin badge draws its icon as SVG and does not use the ⛨ character.
  EXPECT_EQ(badge.str().find("⛨"), std::string::npos);
}

TEST_F(PagesTest, HomeListsTheCatalog) {
  BuildPages();
  // Before any indexing, the home page shows the empty-index message.
  auto empty = Call("GET", "/", Member());
  ASSERT_EQ(empty.Code(), 200);
  EXPECT_TRUE(Has(empty.Body(), "Nothing is indexed yet, so search finds nothing."));

  IndexAll();
  auto w = Call("GET", "/", Member());
  const std::string& body = w.Body();
  EXPECT_FALSE(Has(body, "Nothing is indexed yet"));
  EXPECT_TRUE(
      Has(body, "<section class=\"window product\"><div class=\"window-title\"><h2>atlas</h2>"));
  // The search link's query separator is written as &amp; because it sits inside an HTML
  // attribute.
  EXPECT_TRUE(Has(body,
                  "<a class=\"link\" href=\"/search?product=harbor&amp;version=3.2\">Search "
                  "this version</a>"));
  EXPECT_TRUE(Has(body, "<ul class=\"book-list\"><li><a href=\"/read/atlas/2.0/"));
  EXPECT_TRUE(Has(body, " pages</span>"));
  // The home form is a plain navigation.
  const size_t form = body.find("<form class=\"search-form\"");
  ASSERT_NE(form, std::string::npos);
  // The text is cut between the form's start and its closing tag, so the checks below look only
  // inside the form.
  const std::string formText = body.substr(form, body.find("</form>", form) - form);
  EXPECT_FALSE(Has(formText, "hx-"));
  EXPECT_FALSE(Has(formText, "type=\"hidden\""));
}

TEST_F(PagesTest, SearchPageAndFragment) {
  BuildPages();
  IndexAll();
  // A query of two encoded spaces counts as empty. The page shows the hint and no results header,
  // and the observer records no search.
  auto empty = Call("GET", "/search?q=%20%20", Member());
  ASSERT_EQ(empty.Code(), 200);
  EXPECT_TRUE(Has(empty.Body(), "<p class=\"hint\">Type something to search."));
  EXPECT_FALSE(Has(empty.Body(), "result-head"));
  EXPECT_TRUE(observer_.Searches().empty());  // nothing was searched
  auto misspelt = Call("GET", "/search?q=configuraton", Member());
  // The misspelt query leads to one recorded search. Its label starts with "web/" and ends with
  // "/suggested", and the page offers the corrected query as a link.
  EXPECT_TRUE(Has(misspelt.Body(), "Did you mean <a href=\"/search?q=configuration\""));
  ASSERT_EQ(observer_.Searches().size(), 1u);
  EXPECT_TRUE(observer_.Searches()[0].starts_with("web/")) << observer_.Searches()[0];
  EXPECT_TRUE(observer_.Searches()[0].ends_with("/suggested")) << observer_.Searches()[0];

  auto full = Call("GET", "/search?q=install&product=harbor", Member());
  ASSERT_EQ(full.Code(), 200);
  // The same URL can answer with a whole page or a fragment. Vary lists both htmx headers so that
  // an HTTP cache keys on them.
  EXPECT_TRUE(Has(full.Headers().Get("Vary"), "HX-Request"));
  EXPECT_TRUE(Has(full.Headers().Get("Vary"), "HX-History-Restore-Request"));
  EXPECT_TRUE(Has(full.Body(), "<title>Search · tessary</title>"));
  EXPECT_TRUE(Has(full.Body(), "hx-replace-url=\"true\""));
  EXPECT_TRUE(Has(full.Body(),
                  "<span id=\"search-scope\" class=\"search-scope\"><input type=\"hidden\" "
                  "name=\"product\" value=\"harbor\"> </span>"));
  // Hit links carry hl with the query, which the read page uses to highlight.
  EXPECT_TRUE(Has(full.Body(), "<article class=\"hit\"><h3><a href=\"/read/harbor/"));
  EXPECT_TRUE(Has(full.Body(), "?hl=install\">"));
  // The chip removes the product filter. Its href and hx-get both drop product, and hx-push-url
  // records the new URL in history.
  EXPECT_TRUE(Has(full.Body(),
                  "<a class=\"chip\" href=\"/search?q=install\" hx-get=\"/search?q=install\" "
                  "hx-target=\"#search-results\" hx-swap=\"outerHTML\" hx-push-url=\"true\" "
                  "title=\"Remove this filter\">harbor <span aria-hidden=\"true\">✕</span></a>"));

  // Typing into the form: the fragment brings the form's scope inputs, not its query box.
  auto frag = Call("GET", "/search?q=install&product=harbor", Member(),
                   {{"HX-Request", "true"}, {"HX-Trigger", "search-form"}});
  ASSERT_EQ(frag.Code(), 200);
  EXPECT_TRUE(frag.Body().starts_with("<div id=\"search-results\">")) << frag.Body().substr(0, 80);
  EXPECT_FALSE(Has(frag.Body(), "<html"));
  EXPECT_TRUE(Has(frag.Body(),
                  "<span id=\"search-scope\" class=\"search-scope\" hx-swap-oob=\"true\">"
                  "<input type=\"hidden\" name=\"product\" value=\"harbor\"> </span>"));
  EXPECT_FALSE(Has(frag.Body(), "<form"));
  EXPECT_TRUE(Has(frag.Headers().Get("Vary"), "HX-Request"));
  EXPECT_EQ(frag.Headers().Get("Cache-Control"), "no-store");
  // A link (a suggestion, facet, chip or page): the whole form follows with the new query.
  auto link =
      Call("GET", "/search?q=configuration&product=harbor", Member(), {{"HX-Request", "true"}});
  EXPECT_TRUE(Has(link.Body(), "<form id=\"search-form\" class=\"search-form\""));
  EXPECT_TRUE(Has(link.Body(),
                  "hx-swap-oob=\"true\"><input type=\"search\" name=\"q\" "
                  "value=\"configuration\""));
  EXPECT_TRUE(Has(link.Body(), "<input type=\"hidden\" name=\"product\" value=\"harbor\">"));
  EXPECT_FALSE(Has(link.Body(), "autofocus"));

  // A history restore gets the whole page.
  auto restore = Call("GET", "/search?q=install", Member(),
                      {{"HX-Request", "true"}, {"HX-History-Restore-Request", "true"}});
  EXPECT_TRUE(Has(restore.Body(), "<html"));
  // HX-Request counts only when its value is exactly "true". "True" gets the full page.
  auto upper = Call("GET", "/search?q=install", Member(), {{"HX-Request", "True"}});
  EXPECT_TRUE(Has(upper.Body(), "<html"));
}

TEST_F(PagesTest, SearchSurvivesHostileParameters) {
  BuildPages();
  IndexAll();
  // 600 characters are echoed back as only 500 (see the first case).
  const std::string longQuery(600, 'a');
  // The 499 'a' bytes fill offsets 0 to 498, and é takes offsets 499 and 500. A 500-byte cut would
  // split é, so the expected echo stops at 499 'a' and drops é and the b's.
  const std::string multibyte = std::string(499, 'a') + "\xC3\xA9" + "bbb";  // é straddles 500
  struct Case {
    std::string target;
    std::string want;  // in the body
  };
  // Every case must answer 200 and still render. The cases cover a duplicated q and product (the
  // first product, harbor, shows in a hidden input), page numbers that overflow 64 bits, the
  // 64-bit maximum, negative and non-numeric pages, an unclosed quote, invalid UTF-8 bytes and
  // markup in the query.
  const Case cases[] = {
      {"/search?q=" + longQuery, "for “" + std::string(500, 'a') + "”"},
      {"/search?q=" + core::QueryEscape(multibyte), "for “" + std::string(499, 'a') + "”"},
      {"/search?q=%22unclosed", "results"},
      {"/search?q=%FF%FEinstall", "results"},
      {"/search?q=install&q=other&product=harbor&product=atlas", "value=\"harbor\""},
      {"/search?q=install&page=99999999999999999999999", "results"},
      {"/search?q=install&page=9223372036854775807", "results"},
      {"/search?q=install&page=-3", "results"},
      {"/search?q=install&page=x", "results"},
      {"/search?version=3.2&q=install", "results"},
      {"/search?q=%3Cscript%3E", "&lt;script&gt;"},
  };
  for (const auto& c : cases) {
    auto w = Call("GET", c.target, Member());
    EXPECT_EQ(w.Code(), 200) << c.target;
    EXPECT_TRUE(Has(w.Body(), c.want)) << c.target;
    // No raw script tag may appear in any response; the query's markup must come back escaped.
    EXPECT_FALSE(Has(w.Body(), "<script>")) << c.target;
  }
  // A version without a product is dropped everywhere.
  auto v = Call("GET", "/search?version=3.2&q=install", Member());
  EXPECT_FALSE(Has(v.Body(), "name=\"version\""));
  EXPECT_FALSE(Has(v.Body(), "class=\"chip\""));
}

TEST_F(PagesTest, SearchPager) {
  // This view is built by hand, so the URL helpers and the pager can be tested without a request.
  views::SearchView v{.Query = "a b", .Product = "p", .Page = 2, .Searched = true};
  v.Result.Total = 41;
  // 41 hits make three pages, and Page = 2 is the middle one.
  EXPECT_EQ(v.TotalPages(), 3);
  // The page URLs show that page 1 omits the page parameter. Parameters come in name order (page,
  // product, q, version), and spaces in the query are written as +.
  EXPECT_EQ(v.PageURL(1), "/search?product=p&q=a+b");
  EXPECT_EQ(v.PageURL(3), "/search?page=3&product=p&q=a+b");
  // An ampersand in the product name is escaped as %26.
  EXPECT_EQ(v.ProductURL("x&y"), "/search?product=x%26y&q=a+b");
  // VersionURL splits "x/1.0" at the slash into product x and version 1.0. Product x replaces the
  // current product p.
  EXPECT_EQ(v.VersionURL("x/1.0"), "/search?product=x&q=a+b&version=1.0");
  v.Result.Suggestion = "c";
  // The suggestion keeps the product but replaces q. Both it and ClearScopeURL drop the page, and
  // ClearScopeURL also drops the product.
  EXPECT_EQ(v.SuggestionURL(), "/search?product=p&q=c");
  EXPECT_EQ(v.ClearScopeURL(), "/search?q=a+b");
  views::Html out;
  ASSERT_TRUE(views::SearchResults(out, v).has_value());
  // On the middle page, both Previous and Next links appear around the "Page 2 of 3" text.
  EXPECT_TRUE(Has(out.str(), ">← Previous</a> <span class=\"hint\">Page 2 of 3</span> <a "));
  EXPECT_TRUE(Has(out.str(), "Next →</a>"));

  // A suggestion without hits: the notice, then the empty answer, and no facets.
  views::SearchView none{.Query = "qx", .Searched = true};
  none.Result.Suggestion = "q x";
  views::Html empty;
  ASSERT_TRUE(views::SearchResults(empty, none).has_value());
  EXPECT_TRUE(Has(empty.str(),
                  "<p class=\"notice info\" role=\"status\"><span aria-hidden=\"true\">?</span> "
                  "<span>Did you mean <a href=\"/search?q=q+x\" hx-get=\"/search?q=q+x\" "
                  "hx-target=\"#search-results\" hx-swap=\"outerHTML\" hx-push-url=\"true\">"
                  "<strong>q x</strong></a>?</span></p><p>No page matches. Try fewer or different "
                  "words.</p></div>"));
  EXPECT_TRUE(Has(empty.str(), "<strong>0 results</strong>"));

  // Hits that have only some of the words say so before the hits.
  views::SearchView partial{.Query = "install kettle", .Searched = true};
  partial.Result.Total = 1;
  partial.Result.Partial = true;
  partial.Result.Hits.push_back({.Key = "p/1/a", .Product = "p", .Version = "1", .Slug = "a"});
  views::Html some;
  ASSERT_TRUE(views::SearchResults(some, partial).has_value());
  const size_t notice = some.str().find(
      "<p class=\"notice info\" role=\"status\"><span aria-hidden=\"true\">≈</span> No page "
      "has every word; showing the pages with the most of them.</p>");
  ASSERT_NE(notice, std::string::npos) << some.str();
  EXPECT_LT(notice, some.str().find("<article class=\"hit\">"));
}

// Engine markup skips the parser only where the result is what the sanitiser would give, and
// anything else still goes through the sanitiser.
TEST(MarkOnlyHTML, SameAsTheSanitiser) {
  // The first seven inputs have the engine's own shape: only bare mark tags and entity escapes.
  // The rest carry attributes, other tags, nesting, unbalanced or uppercase mark tags, a raw
  // ampersand, unknown or numeric entities, control characters and invalid UTF-8. Every input must
  // give the sanitiser's exact output, whichever path it takes.
  const std::string cases[] = {
      // The engine's own form.
      "To <mark>install</mark> the <mark>server</mark>, download it.",
      "<mark>Connections</mark> &amp; &lt;<mark>Kubernetes</mark>&gt;",
      "an&#39;i don&#39;t <mark>connection&#39;s</mark> &#34;end&#34;",
      "\u2026line\n<mark>Getting</mark>\tstarted\u2026",
      "non\u00a0breaking &nbsp; &quot;q&quot;",
      "plain text",
      "",
      // Anything else.
      "<mark class=\"x\" onclick=\"y\">m</mark>",
      "<b>bold</b> <em><mark>deep</mark></em>",
      "<script>alert(1)</script>text",
      "<mark><mark>nested</mark></mark>",
      "<mark>unclosed",
      "closed</mark> only",
      "<mark></mark>empty",
      "a & b > c < d",
      "&eacute;t&#xE9; &unknown; &#0;",
      "cr\r\nlf and \x01 control",
      "bad \xff utf-8",
      "<MARK>upper</MARK>",
  };
  for (const auto& in : cases) {
    // Only the output is compared, so the fast path may decline any input as long as the results
    // stay equal.
    EXPECT_EQ(views::MarkOnlyHTML(in), html::Sanitize(html::MarkOnlyPolicy(), in)) << in;
  }
}

TEST_F(PagesTest, ReadPage) {
  BuildPages();
  IndexAll();
  // The hl parameter asks for highlighting. The page must show the reader split, the table of
  // contents with the current page, marks, the match bar, the hidden book input, the pager and the
  // meta line.
  auto w = Call("GET", "/read/harbor/3.2/guide/install/debian?hl=install", Member());
  ASSERT_EQ(w.Code(), 200) << w.Body();
  const std::string& body = w.Body();
  EXPECT_TRUE(Has(body, "<div class=\"split windows\" id=\"reader\">"));
  EXPECT_TRUE(Has(body, "<nav class=\"toc\" aria-label=\"Table of contents\">"));
  EXPECT_TRUE(Has(body, "aria-current=\"page\""));
  EXPECT_TRUE(Has(body, "<mark class=\"hl\">"));
  EXPECT_TRUE(Has(body, "<div class=\"hl-bar\" role=\"status\">"));
  EXPECT_TRUE(Has(body, " for “install”"));
  EXPECT_TRUE(Has(body, "<input type=\"hidden\" name=\"book\" value=\"main\">"));
  EXPECT_TRUE(Has(body, "<nav class=\"pager\" aria-label=\"Previous and next page\">"));
  EXPECT_TRUE(Has(body, "<p class=\"reader-meta hint\">"));

  // An hl made only of spaces counts as absent: no bar and no marks.
  auto plain = Call("GET", "/read/harbor/3.2/guide/install/debian?hl=%20%20", Member());
  EXPECT_FALSE(Has(plain.Body(), "hl-bar"));
  EXPECT_FALSE(Has(plain.Body(), "<mark"));

  // An unknown product, an unknown version and an unknown slug each give 404 with the HTML
  // not-found page inside the frame.
  for (const char* missing :
       {"/read/nope/1/x", "/read/harbor/9.9/index", "/read/harbor/3.2/nope"}) {
    auto nf = Call("GET", missing, Member());
    EXPECT_EQ(nf.Code(), 404) << missing;
    EXPECT_TRUE(Has(nf.Body(), "<h1>Page not found</h1>")) << missing;
    EXPECT_TRUE(Has(nf.Body(), "<title>Not found · tessary</title>")) << missing;
  }
}

TEST_F(PagesTest, PrintBook) {
  BuildPages();
  IndexAll();
  // This prints the book "main" of harbor 3.2, which has six pages.
  auto w = Call("GET", "/print/harbor/3.2/main", Member());
  ASSERT_EQ(w.Code(), 200) << w.Body();
  const std::string& body = w.Body();
  EXPECT_TRUE(Has(body, "<title>Harbor 3.2 · tessary</title>"));
  EXPECT_TRUE(Has(body, "<p class=\"hint\">harbor 3.2 · 6 pages</p>"));
  // The contents, then every page of the book in its order, each in its own section.
  const std::vector<std::string> order = {
      "Harbor 3.2",    "Install with Docker",    "Install on Debian",
      "Configuration", "Behind a reverse proxy", "HTTP API reference"};
  // Each search for a section starts at the previous section's offset. A page printed out of order
  // would not be found after its predecessor.
  size_t at = body.find("<nav class=\"print-contents\"");
  ASSERT_NE(at, std::string::npos);
  for (size_t i = 0; i < order.size(); ++i) {
    const std::string entry =
        "<a href=\"#print-page-" + std::to_string(i + 1) + "\">" + order[i] + "</a>";
    EXPECT_TRUE(Has(body, entry)) << entry;
    const size_t section =
        body.find("<section class=\"print-page\" id=\"print-page-" + std::to_string(i + 1), at);
    ASSERT_NE(section, std::string::npos) << i;
    at = section;
  }
  // With six pages there is no seventh anchor.
  EXPECT_EQ(body.find("print-page-7"), std::string::npos);
  // Printing leaves the page cache to the pages being read.
  const auto cached = pages_->Stats().Entries;
  EXPECT_EQ(Call("GET", "/print/harbor/3.2/main", Member()).Code(), 200);
  EXPECT_EQ(pages_->Stats().Entries, cached);

  // A missing book and a missing product both give the not-found page.
  for (const char* missing : {"/print/harbor/3.2/nope", "/print/nope/1/main"}) {
    auto nf = Call("GET", missing, Member());
    EXPECT_EQ(nf.Code(), 404) << missing;
    EXPECT_TRUE(Has(nf.Body(), "<h1>Page not found</h1>")) << missing;
  }
}

// The home page's notices and catalog rows from hand-made data.
TEST(HomeComponents, NoticeAndCatalogRows) {
  views::Html running;
  ASSERT_TRUE(
      views::IndexNotice(running, {.Running = true, .Processed = 40, .Total = 120, .Documents = 0})
          .has_value());
  // While a run is going, the notice shows processed and total counts and warns that results may
  // be incomplete.
  EXPECT_EQ(running.str(),
            "<p class=\"notice warning\" role=\"status\"><span aria-hidden=\"true\">◐</span> The "
            "search index is being updated (40 of 120 documents). Results may be incomplete.</p>");

  // The name "a b&c" tests escaping: + for the space and %26 for the ampersand, with &amp; between
  // parameters in the attribute. Version 1.0 has a book without items, 2.0 has no books, and 3.0
  // has one item.
  docs::Product p{.Name = "a b&c",
                  .Versions = {{.Name = "1.0", .Books = {{.ID = "main", .Title = "Empty"}}},
                               {.Name = "2.0"},
                               {.Name = "3.0",
                                .Books = {{.ID = "main",
                                           .Title = "One",
                                           .Items = {{.Slug = "only", .Title = "One"}}}}}}};
  views::Html out;
  // Documents = 1 with no run going means no notice at all.
  ASSERT_TRUE(views::HomePage(out, {.Documents = 1}, {p}).has_value());
  const std::string& body = out.str();
  EXPECT_TRUE(Has(body, "href=\"/search?product=a+b%26c&amp;version=1.0\">Search this version"));
  // A version whose only book has no items: an empty list, not the hint.
  EXPECT_TRUE(Has(body, "Search this version</a></div><ul class=\"book-list\"></ul></li>"));
  EXPECT_TRUE(Has(body,
                  "<strong class=\"mono\">2.0</strong> <a class=\"link\" "
                  "href=\"/search?product=a+b%26c&amp;version=2.0\">Search this version</a>"
                  "</div><span class=\"hint\">No table of contents.</span>"));
  // A single item is counted as "1 page", in the singular.
  EXPECT_TRUE(Has(body, ">One</a> <span class=\"hint\">1 page</span>"));
  EXPECT_FALSE(Has(body, "notice"));
}

// The read page's parts that depend on the page alone, from hand-made data.
TEST(ReadComponents, BooklessPagesPagerMetaAndMatchBar) {
  services::Page loose{.Product = "p",
                       .Version = "v",
                       .Slug = "loose",
                       .Title = "Loose",
                       .Source = "mailto:a@example.com",
                       .Format = "text",
                       .HTML = "<p>x</p>"};
  views::Html out;
  // A page without Book has no table of contents, print link, book input, pager or match bar. Its
  // heading is product and version.
  ASSERT_TRUE(views::ReadPage(out, {.Page = loose}).has_value());
  EXPECT_TRUE(Has(out.str(), "<h2>p v</h2>"));
  EXPECT_TRUE(Has(out.str(),
                  "<div class=\"window-body\" id=\"book-contents\"><p class=\"hint\">This "
                  "page is not part of a table of contents.</p>"));
  EXPECT_FALSE(Has(out.str(), "Print this book"));
  EXPECT_FALSE(Has(out.str(), "name=\"book\""));
  EXPECT_FALSE(Has(out.str(), "class=\"pager\""));
  EXPECT_FALSE(Has(out.str(), "hl-bar"));
  // The mailto Source produces no link, and with no Fetched value the meta paragraph stays empty.
  EXPECT_TRUE(Has(out.str(), "<p class=\"reader-meta hint\"></p>"));  // no fetched text, no link

  services::Page first = loose;
  first.Book = "main";
  // The page has Next but no Prev, so the pager keeps an empty span where the previous link would
  // be.
  first.Next = "second";
  // This http(s) source is linked in a new tab with rel noopener noreferrer.
  first.Source = "https://example.com/orig";
  first.Fetched = "2026-01-02";
  views::Html book;
  ASSERT_TRUE(
      views::ReadPage(book, {.Page = first, .NextTitle = "Second", .SearchText = "x", .Marks = 1})
          .has_value());
  EXPECT_TRUE(Has(book.str(),
                  "<nav class=\"pager\" aria-label=\"Previous and next page\"><span>"
                  "</span><a class=\"btn secondary\" href=\"/read/p/v/second\" "
                  "rel=\"next\">Second →</a></nav>"));
  EXPECT_TRUE(Has(book.str(),
                  "Fetched 2026-01-02. <a class=\"link\" href=\"https://example.com/"
                  "orig\" target=\"_blank\" rel=\"noopener noreferrer\">Original "
                  "page ↗</a>"));
  EXPECT_TRUE(Has(book.str(), "<span class=\"hl-text\">1 match for “x” <span"));
  EXPECT_EQ(views::HLSummary(2, "a b"), "2 matches for “a b”");
}

TEST_F(PagesTest, TocNavWindow) {
  services::Page p{.Product = "p", .Version = "v", .Slug = "b"};
  docs::Nav nav;
  // Each entry gives slug, title and depth. HiddenBefore = 3 stands for three siblings cut from
  // the top of the window.
  nav.Ancestors = {{"top", "Top", 0}};
  nav.Siblings = {{"a", "A", 1}, {"b", "B", 1}};
  nav.Children = {{"b/c", "C", 2}};
  nav.HiddenBefore = 3;
  views::Html out;
  ASSERT_TRUE(views::TocNav(out, p, nav).has_value());
  // Ancestors come first. Then a "3 more above" row at the siblings' depth, then the siblings with
  // the current one marked active and aria-current, then its children at the next depth. Every row
  // is followed by a space.
  EXPECT_EQ(out.str(),
            "<nav class=\"toc\" aria-label=\"Table of contents\">"
            "<a class=\"toc-row toc-l0 toc-ancestor\" href=\"/read/p/v/top\">Top</a> "
            "<span class=\"toc-row toc-l1 toc-more\">… 3 more above</span> "
            "<a class=\"toc-row toc-l1\" href=\"/read/p/v/a\">A</a> "
            "<a class=\"toc-row toc-l1 active\" href=\"/read/p/v/b\" aria-current=\"page\">B</a> "
            "<a class=\"toc-row toc-l2\" href=\"/read/p/v/b/c\">C</a> </nav>");
}

TEST_F(PagesTest, Assets) {
  BuildPages();
  // A found asset gets its file type, one hour of private caching and a sandboxing policy.
  auto w = Call("GET", "/asset/harbor/3.1/assets/harbor-logo.png", Member());
  ASSERT_EQ(w.Code(), 200);
  EXPECT_EQ(w.Headers().Get("Content-Type"), "image/png");
  EXPECT_EQ(w.Headers().Get("Cache-Control"), "private, max-age=3600");
  EXPECT_EQ(w.Headers().Get("Content-Security-Policy"),
            "sandbox; default-src 'none'; style-src 'unsafe-inline'");
  // Last-Modified lets the client revalidate, and sending it back as If-Modified-Since yields 304.
  const std::string modified = w.Headers().Get("Last-Modified");
  ASSERT_FALSE(modified.empty());
  auto again = Call("GET", "/asset/harbor/3.1/assets/harbor-logo.png", Member(),
                    {{"If-Modified-Since", modified}});
  EXPECT_EQ(again.Code(), 304);
  // A byte range gets 206 with just those bytes: the first four bytes of the image.
  auto range =
      Call("GET", "/asset/harbor/3.1/assets/harbor-logo.png", Member(), {{"Range", "bytes=0-3"}});
  EXPECT_EQ(range.Code(), 206);
  EXPECT_EQ(range.Body(), "\x89PNG");
  // A file outside the assets folder, the folder itself and a missing file each give the plain 404
  // body. None of them carries the asset caching or policy headers.
  for (const char* bad : {"/asset/harbor/3.1/toc.json", "/asset/harbor/3.1/assets",
                          "/asset/harbor/3.1/assets/none.png"}) {
    auto nf = Call("GET", bad, Member());
    EXPECT_EQ(nf.Code(), 404) << bad;
    EXPECT_EQ(nf.Body(), "404 page not found\n") << bad;
    EXPECT_EQ(nf.Headers().Get("Cache-Control"), "") << bad;
    EXPECT_EQ(nf.Headers().Get("Content-Security-Policy"), "") << bad;
  }
}

TEST(ReadViews, HeadingsOutlineAndTitle) {
  const std::string html =
      "<h1 id=\"intro\">Intro &amp; <code>setup</code></h1><p>x</p>"
      "<h2 id=\"a\">First</h2><h3 id=\"a-1\">Deeper</h3><h4 id=\"d\">Deepest</h4>"
      "<h2 title=\"x>y\" id=\"b\">Second <mark class=\"hl\">mark</mark></h2>"
      "<h2>No id</h2><h2 id=\"c\">Third</h2>";
  // Seven headings come back, one for each h1 to h4 element in the input, including the one
  // without an id. Their text has tags stripped and entities decoded, and a ">" inside an
  // attribute does not end the tag early.
  const auto headings = views::PageHeadings(html);
  ASSERT_EQ(headings.size(), 7u);
  EXPECT_EQ(headings[0].Text, "Intro & setup");
  EXPECT_EQ(headings[4].ID, "b");
  EXPECT_EQ(headings[4].Text, "Second mark");
  // RepeatsTitle ignores case and runs of spaces when it compares against the first heading's
  // text.
  EXPECT_TRUE(views::RepeatsTitle(headings, "intro  & SETUP"));
  EXPECT_FALSE(views::RepeatsTitle(headings, "Introduction"));
  // The outline drops the heading that repeats the title, the h4 and the heading without an id.
  // Depth counts from h2 as 0.
  const auto outline = views::PageOutline(headings, "Intro & setup");
  std::vector<std::string> got;
  // Depth and id are joined into one string so that the whole outline is compared in one check.
  for (const auto& e : outline) got.push_back(std::to_string(e.Depth) + e.ID);
  EXPECT_EQ(got, (std::vector<std::string>{"0a", "1a-1", "0b", "0c"}));
  // A short page has no outline.
  EXPECT_TRUE(views::PageOutline(views::PageHeadings("<h2 id=\"a\">A</h2><h2 id=\"b\">B</h2>"), "")
                  .empty());
}

TEST(ReadViews, ScrollRegionsWrapTablesAndMarkCode) {
  // Only the outer table is wrapped, and the nested table stays inside it. A pre element becomes
  // focusable, and "<preview>" is not taken for pre.
  EXPECT_EQ(views::FocusableScrollers(
                "<table class=\"x\"><tr><td><table><tr><td>in</td></tr></table></td></tr></table>"
                "<pre>a &lt; b</pre><preview>"),
            "<div class=\"table-scroll\" tabindex=\"0\" role=\"region\" aria-label=\"Table\">"
            "<table class=\"x\"><tr><td><table><tr><td>in</td></tr></table></td></tr></table></div>"
            "<pre tabindex=\"0\" role=\"region\" aria-label=\"Code\">a &lt; b</pre><preview>");
  // An unclosed table still gets its wrapper closed.
  EXPECT_EQ(views::FocusableScrollers("<table><tr>"),
            "<div class=\"table-scroll\" tabindex=\"0\" role=\"region\" aria-label=\"Table\">"
            "<table><tr></div>");
}

// bestHeading splits each snippet into lines and returns the line with the most marks.
TEST(SearchViews, BestHeadingIsTheOneMatchingMost) {
  struct Case {
    std::vector<std::string> snippets;
    std::string want;
  };
  // "Install packages" has two marks and beats a line with one. A tie keeps the earlier line. With
  // no marks, or with no snippets, the result is empty.
  for (const auto& c : std::vector<Case>{
           {{"Requirements\nLinux <mark>packages</mark>\n<mark>Install</mark> "
             "<mark>packages</mark>"},
            "<mark>Install</mark> <mark>packages</mark>"},
           {{"One <mark>a</mark>\nTwo <mark>a</mark>"}, "One <mark>a</mark>"},
           {{"Nothing marked\nHere either"}, ""},
           {{}, ""},
       }) {
    EXPECT_EQ(views::bestHeading(c.snippets), c.want);
  }
}

}  // namespace
}  // namespace tessary::web
