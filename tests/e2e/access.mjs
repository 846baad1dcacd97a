// Browser tests of access a team hands out: an administrator creates a guest code limited to one
// version of one product and to two uses; a guest enters with it and sees that version only
// (home, search, reading); the third redemption is refused; the guest-code page shows the uses
// and the network they came from; the audit log page lists the changes and filters them with a
// partial update. Fails on any failed check, Content-Security-Policy violation, script error or
// serious axe-core finding; screenshots at 1280 and 375 pixels go to
// $TESSARY_BINARY_DIR/e2e-screenshots.
//
//   TESSARY_SOURCE_DIR=. TESSARY_BINARY_DIR=build node tests/e2e/access.mjs
import {
  axeChecker,
  check,
  expectedLoadFailures,
  finish,
  login,
  newContext,
  scriptErrors,
  shoot,
  violations,
  watch,
  withServer,
} from "./support.mjs";

// The refused redemption and the page outside the scope answer 400 and 404 on purpose.
expectedLoadFailures.push(/\/guest$/, /\/read\/atlas\//);

function main() {
  return withServer({ prefix: "tessary-e2e-access-" }, run);
}

// Opens the redeem link of `code` in a fresh context and presses Enter; resolves with the
// context and the page it lands on.
async function enter(browser, base, code) {
  const context = await newContext(browser);
  const page = watch(await context.newPage());
  await page.goto(base + "/guest?code=" + encodeURIComponent(code));
  await Promise.all([page.waitForNavigation(), page.getByRole("button", { name: "Enter" }).click()]);
  return { context, page };
}

async function run(browser, base) {
  const admin = await newContext(browser);
  const ap = watch(await admin.newPage());
  await login(ap, base, "Ada Admin");

  // ---- A code for harbor 3.2 only, for two uses ----
  await ap.goto(base + "/admin/guests");
  check((await ap.getByRole("group", { name: "Scope" }).count()) === 1, "the form has a scope group");
  await ap.getByLabel("Label").fill("Harbor 3.2 readers");
  await ap.getByLabel("Never expires").check();
  await ap.locator("input[name=scope][value='harbor/3.2']").check();
  await ap.getByLabel("Use limit").fill("2");
  await ap.getByRole("button", { name: "Create code" }).click();
  await ap.locator(".toast.info", { hasText: "Guest code created." }).waitFor();
  const row = ap.locator("#guest-panel tbody tr").first();
  const cells = await row.locator("td").allTextContents();
  check(cells[2] === "harbor 3.2" && cells[3] === "0 of 2" && cells[4] === "never",
    "the table shows the scope, the uses and no use yet " + JSON.stringify(cells.slice(0, 5)));
  const code = (await row.locator("td.mono").first().textContent()).trim();
  await shoot(ap, "admin-guests-scoped");

  // ---- The guest sees harbor 3.2 only ----
  const first = await enter(browser, base, code);
  const gp = first.page;
  check(new URL(gp.url()).pathname === "/", "the guest enters");
  const products = await gp.locator("section.product h2").allTextContents();
  check(JSON.stringify(products) === '["harbor"]', "the home page lists only harbor " + JSON.stringify(products));
  const versions = await gp.locator(".version-head strong").allTextContents();
  check(JSON.stringify(versions) === '["3.2"]', "and only its version 3.2 " + JSON.stringify(versions));
  await gp.goto(base + "/search?q=install");
  const hits = await gp.locator("#search-results a[href^='/read/']").evaluateAll((as) => as.map((a) => a.getAttribute("href")));
  check(hits.length > 0 && hits.every((h) => h.startsWith("/read/harbor/3.2/")),
    "search finds pages of harbor 3.2 only " + JSON.stringify(hits));
  const outside = await gp.goto(base + "/read/atlas/2.0/index");
  check(outside.status() === 404 && (await gp.title()) === "Not found · tessary", "a page outside the scope is not found");
  await first.context.close();

  // ---- The second use is the last ----
  const second = await enter(browser, base, code);
  check(new URL(second.page.url()).pathname === "/", "the second guest enters");
  await second.context.close();
  const third = await enter(browser, base, code);
  check((await third.page.locator("p[role=alert]").textContent()).includes("That code is not valid, or it has expired."),
    "the third redemption is refused as an unknown code");
  await third.context.close();

  await ap.goto(base + "/admin/guests");
  const used = await ap.locator("#guest-panel tbody tr").first().locator("td").allTextContents();
  check(used[3] === "2 of 2" && used[4].includes("127.0.0.0/24"),
    "the table shows both uses and the network of the last " + JSON.stringify(used.slice(3, 6)));
  check((await ap.locator("#guest-panel tbody tr").first().locator(".badge", { hasText: "Used up" }).count()) === 1,
    "a used-up code says so");
  await ap.locator("#guest-panel tbody tr").first().locator("summary", { hasText: "Latest uses" }).click();
  check((await ap.locator("#guest-panel .use-log li").count()) === 2, "the use log lists both redemptions");

  // ---- The audit log ----
  await ap.goto(base + "/admin/audit");
  check((await ap.title()) === "Audit log · tessary", "the audit page opens");
  const actions = await ap.locator("#audit-panel tbody tr td:nth-child(3)").allTextContents();
  check(actions[0] === "guest-code.create", "the newest change comes first " + JSON.stringify(actions));
  check((await ap.locator("#audit-panel tbody tr").first().locator("td").nth(5).textContent()) === "127.0.0.0/24",
    "with the network it came from");
  check(!(await ap.content()).includes(code), "the log never shows the code");
  await ap.getByLabel("Action").selectOption("guest-code.create");
  await ap.waitForURL(/action=guest-code.create/);
  const filtered = await ap.locator("#audit-panel tbody tr td:nth-child(3)").allTextContents();
  check(filtered.length > 0 && filtered.every((a) => a === "guest-code.create"),
    "choosing an action filters the list in place " + JSON.stringify(filtered));
  await shoot(ap, "admin-audit");
  const csp = await violations(ap);
  check(csp.length === 0, "no CSP violation on the admin pages " + JSON.stringify(csp));
  await admin.close();

  // ---- Accessibility ----
  const axeContext = await newContext(browser, { bypassCSP: true });
  const xp = await axeContext.newPage();
  const checkAxe = axeChecker();
  await login(xp, base, "Ada Admin");
  await xp.goto(base + "/admin/guests");
  await checkAxe(xp, "the guest-code page with scopes and use logs");
  await xp.goto(base + "/admin/audit");
  await checkAxe(xp, "the audit log page");
  await axeContext.close();

  check(scriptErrors.length === 0, "no script errors in the console " + JSON.stringify(scriptErrors));
}

finish(main());
