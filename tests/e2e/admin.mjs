// Browser tests of the administration pages: the admin index page and the profile page with the
// personal access tokens, against the real binary on loopback with the mock login over the
// example library, in Debian's chromium through playwright-core. Fails on any failed check, any
// Content-Security-Policy violation or script error, and any serious or critical axe-core
// finding. Screenshots at 1280 and 375 pixels go to $TESSARY_BINARY_DIR/e2e-screenshots.
//
//   TESSARY_SOURCE_DIR=. TESSARY_BINARY_DIR=build node tests/e2e/admin.mjs
import http from "node:http";
import {
  axeChecker,
  check,
  finish,
  login,
  newContext,
  scriptErrors,
  shoot,
  violations,
  watch as watchErrors,
  withServer,
} from "./support.mjs";

// Console and page errors are collected; confirmation dialogs (full rebuild, revoke) are accepted.
function watch(page) {
  watchErrors(page);
  page.on("dialog", (d) => d.accept());
  return page;
}

// A day in UTC as the date field takes it.
function utcDay(offsetDays) {
  return new Date(Date.now() + offsetDays * 86400000).toISOString().slice(0, 10);
}

async function api(base, token) {
  const res = await fetch(base + "/api/products", { headers: { Authorization: "Bearer " + token } });
  return res.status;
}

// A page of another origin on loopback (same site, so the session cookie goes along) whose forms
// post to the site, as a forging page would.
function startForger(base) {
  const page = `<!doctype html><html><body>
<form id="run" method="post" action="${base}/admin/index/run">
<input name="mode" value="full"><input name="csrf_token" value="${"a".repeat(64)}"></form>
<form id="mint" method="post" action="${base}/profile/tokens"><input name="expiresAt" value="${utcDay(5)}"></form>
</body></html>`;
  const server = http.createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(page);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

function main() {
  return withServer({ prefix: "tessary-e2e-admin-" }, run);
}

async function run(browser, base) {
  const context = await newContext(browser);
  const page = watch(await context.newPage());
  await login(page, base, "Ada Admin");

  // ---- Admin index: a full rebuild, watched to its end ----
  await page.goto(base + "/admin/index");
  check((await page.title()) === "Search index · tessary", "the admin index page opens");
  const runsBefore = await page.locator("#index-panel tbody tr").count();
  await page.getByRole("button", { name: "Full rebuild" }).click();
  await page.locator("#toast-region .toast", { hasText: "Index run started." }).waitFor();
  check(true, "starting a run shows its toast");
  check((await page.locator("#index-panel[hx-trigger='every 2s'] progress").count()) === 1,
    "the panel shows the running run with its progress and polls");
  check((await page.locator("#index-panel button[disabled]").count()) === 2, "the buttons are disabled while it runs");
  const badgeWidth = await page.locator("#index-panel p[role=status] .badge.progress").evaluate((e) => e.offsetWidth);
  check(badgeWidth < 200, `the running badge is a label, not a bar (${badgeWidth}px wide)`);
  await page.locator("#index-panel:not([hx-trigger])").waitFor({ timeout: 30000 });
  const first = page.locator("#index-panel tbody tr").first();
  const cells = await first.locator("td").allTextContents();
  check(cells[1] === "full" && cells[2] === "admin" && cells[3].includes("✓ Succeeded"),
    "polling ends with the finished run on top " + JSON.stringify(cells));
  check((await page.locator("#index-panel tbody tr").count()) === runsBefore + 1, "the run is listed once");
  check((await page.locator("#index-panel button:not([disabled])").count()) === 2, "the buttons are enabled again");
  await page.waitForTimeout(2500);
  check((await page.locator("#index-panel tbody tr").count()) === runsBefore + 1, "polling has stopped");
  await shoot(page, "admin-index");

  // ---- Profile: automatic saving, field messages ----
  await page.goto(base + "/profile");
  check((await page.locator(".window-title .badge.admin").textContent()) === "⛨ Admin", "the profile shows the role badge");
  const name = page.getByLabel("Display name");
  const email = page.getByLabel("Email");
  await name.fill("Ada Lovelace");
  await page.locator("#toast-region .toast", { hasText: "Saved at " }).waitFor();
  check(true, "an edit saves itself and shows its toast");
  // A half-typed address is named beside its field and does not hold back the display name.
  await email.fill("ada@");
  const saved = page.waitForResponse(
    (r) =>
      r.request().method() === "PATCH" &&
      new URLSearchParams(r.request().postData() || "").get("displayName") === "Ada B. Lovelace",
  );
  await name.fill("Ada B. Lovelace");
  await page.locator("#email-message", { hasText: "Enter an address" }).waitFor();
  check(true, "an invalid address gets its message beside the field");
  check((await saved).status() === 200, "the display name is sent although the address is invalid");
  await page.reload();
  check((await name.inputValue()) === "Ada B. Lovelace", "the display name was saved beside the invalid address");
  check((await email.inputValue()) === "ada.admin@example.com", "the invalid address was not stored");
  check((await page.locator("#email-message").textContent()) === "", "after a reload no message remains");
  await shoot(page, "profile");

  // ---- Tokens: mint, use, revoke ----
  await page.locator("input[name=expiresAt]").fill(utcDay(1));
  await page.getByRole("button", { name: "Mint new token" }).click();
  const raw = (await page.locator("#token-section .token-value").textContent()).trim();
  check(/^[A-Za-z0-9_-]{43}$/.test(raw), "minting shows the raw token once");
  check((await api(base, raw)) === 200, "the token opens GET /api/products");
  await shoot(page, "profile-token-created");
  await page.getByRole("button", { name: "Done" }).click();
  await page.locator("#token-section tbody tr").first().waitFor();
  check(!(await page.content()).includes(raw), "the list never shows the raw token");
  check((await page.locator("#token-section tbody tr").first().locator("td").nth(2).textContent()) === "Active",
    "the new token is active");
  await page.locator("#token-section tbody tr").first().getByRole("button", { name: "Revoke" }).click();
  await page.locator("#token-section .badge.danger", { hasText: "⊘ Revoked" }).waitFor();
  check(true, "revoking shows the token revoked");
  check((await api(base, raw)) === 401, "the revoked token is refused");

  // A double click mints one token; the button is disabled while the request is under way.
  await page.locator("input[name=expiresAt]").fill(utcDay(2));
  let release;
  const held = new Promise((resolve) => (release = resolve));
  await page.route("**/profile/tokens", async (route) => {
    await held;
    await route.continue();
  });
  const mint = page.getByRole("button", { name: "Mint new token" });
  await mint.dblclick();
  check(await mint.isDisabled(), "the mint button is disabled while its request is under way");
  release();
  await page.locator("#token-section .token-value").waitFor();
  await page.unroute("**/profile/tokens");
  await page.getByRole("button", { name: "Done" }).click();
  await page.locator("#token-section tbody tr").nth(1).waitFor();
  await page.waitForTimeout(500);
  check((await page.locator("#token-section tbody tr").count()) === 2, "a double click mints one token");

  const csp = await violations(page);
  check(csp.length === 0, "no CSP violation on the profile page " + JSON.stringify(csp));

  // ---- A forged request from another loopback origin ----
  const forger = await startForger(base);
  const forgerPage = await context.newPage();
  const forgerURL = "http://127.0.0.1:" + forger.address().port + "/";
  for (const form of ["run", "mint"]) {
    await forgerPage.goto(forgerURL);
    const [response] = await Promise.all([
      forgerPage.waitForNavigation(),
      forgerPage.evaluate((id) => document.getElementById(id).submit(), form),
    ]);
    const status = response ? response.status() : 0;
    const text = await forgerPage.evaluate(() => document.body.innerText.trim());
    check(status === 403 && text === "origin not allowed", `a forged ${form} post is refused (${status} ${text})`);
  }
  await forgerPage.close();
  forger.close();
  await page.goto(base + "/admin/index");
  check((await page.locator("#index-panel tbody tr").count()) === runsBefore + 1, "the forged run request started nothing");
  await page.goto(base + "/profile");
  check((await page.locator("#token-section tbody tr").count()) === 2, "the forged mint made no token");
  await context.close();

  // ---- Toasts leave also without motion ----
  const still = await newContext(browser, { reducedMotion: "reduce" });
  const sp = watch(await still.newPage());
  await login(sp, base, "Max Member");
  await sp.goto(base + "/profile");
  await sp.getByLabel("Display name").fill("Max M.");
  await sp.locator("#toast-region .toast").waitFor();
  await sp.waitForFunction(() => !document.querySelector("#toast-region .toast"), null, { timeout: 5000 })
    .then(() => check(true, "with reduced motion the toast still leaves"))
    .catch(() => check(false, "with reduced motion the toast still leaves"));
  check((await sp.locator("#token-section").count()) === 0, "a member has no tokens section");
  await sp.goto(base + "/admin/index");
  check(new URL(sp.url()).pathname === "/", "a member asking for the admin page is sent home");
  await still.close();

  // ---- People: an administrator ends a member's sessions, which takes effect at once ----
  const memberContext = await newContext(browser);
  const mp = watch(await memberContext.newPage());
  await login(mp, base, "Max Member");
  const adminContext = await newContext(browser);
  const pp = watch(await adminContext.newPage());
  await login(pp, base, "Ada Admin");
  await pp.goto(base + "/admin/people");
  check((await pp.title()) === "People · tessary", "the people page opens");
  const maxRow = pp.locator("#people-panel tbody tr", { hasText: "max.member@example.com" });
  check((await maxRow.locator(".badge", { hasText: "Member" }).count()) === 1, "the member's role is shown");
  await maxRow.getByRole("button", { name: "End all sessions" }).click();
  await pp.locator("#toast-region .toast", { hasText: "ended." }).waitFor();
  check(await maxRow.getByRole("button", { name: "End all sessions" }).isDisabled(),
    "with no session left the button is disabled");
  await shoot(pp, "admin-people");
  await mp.goto(base + "/profile");
  check(new URL(mp.url()).pathname === "/login", "the member's open browser is logged out at once");
  await memberContext.close();
  await adminContext.close();

  // ---- Accessibility ----
  const axeContext = await newContext(browser, { bypassCSP: true });
  const ap = await axeContext.newPage();
  ap.on("dialog", (d) => d.accept());
  const checkAxe = axeChecker();
  const axe = (name) => checkAxe(ap, name);
  await login(ap, base, "Ada Admin");
  await ap.goto(base + "/admin/index");
  await axe("the admin index page");
  await ap.goto(base + "/profile");
  await axe("the profile page");
  await ap.locator("input[name=expiresAt]").fill(utcDay(3));
  await ap.getByRole("button", { name: "Mint new token" }).click();
  await ap.locator("#token-section .token-value").waitFor();
  await axe("the token created panel");
  await ap.goto(base + "/admin/people");
  await axe("the people page");
  await axeContext.close();

  check(scriptErrors.length === 0, "no script errors in the console " + JSON.stringify(scriptErrors));
}

finish(main());
