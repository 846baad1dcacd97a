// Browser tests of the operators' pages: the index health panel, the broken-link report, the
// synonyms page and the search analytics, against the real binary on loopback with the mock
// login over the example library, in Debian's chromium through playwright-core. Fails on any
// failed check, any Content-Security-Policy violation or script error, and any serious or
// critical axe-core finding. Screenshots at 1280 and 375 pixels go to
// $TESSARY_BINARY_DIR/e2e-screenshots.
//
//   TESSARY_SOURCE_DIR=. TESSARY_BINARY_DIR=build node tests/e2e/insights.mjs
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
  watch as watchErrors,
  withServer,
} from "./support.mjs";

function watch(page) {
  watchErrors(page);
  page.on("dialog", (d) => d.accept());
  return page;
}

// The refused synonym group answers 400 on purpose.
expectedLoadFailures.push(/\/admin\/synonyms/);

function main() {
  return withServer({ prefix: "tessary-e2e-insights-" }, run);
}

async function run(browser, base) {
  const context = await newContext(browser);
  const page = watch(await context.newPage());
  await login(page, base, "Ada Admin");

  // ---- Index health, after the start-up run ----
  await page.goto(base + "/admin/index");
  await page.locator("#index-panel:not([hx-trigger])").waitFor({ timeout: 30000 });
  await page.reload();
  check((await page.locator("#index-health h1", { hasText: "Index health" }).count()) === 1,
    "the admin index page shows the index health panel");
  check((await page.locator("#index-health", { hasText: "Run 1 of" }).count()) === 1,
    "the panel shows the newest finished run");
  await shoot(page, "admin-index-health");

  // ---- Broken links ----
  await page.goto(base + "/admin/links");
  check((await page.title()) === "Broken links · tessary", "the broken-link page opens");
  check((await page.locator("#links-panel p[role=status]", { hasText: "found by run 1" }).count()) === 1,
    "the report names the run it comes from");
  await shoot(page, "admin-links");

  // ---- Synonyms: a refusal beside the field, then a group ----
  await page.goto(base + "/admin/synonyms");
  check((await page.title()) === "Synonyms · tessary", "the synonyms page opens");
  await page.locator("#synonyms-new").fill("k8s");
  await page.getByRole("button", { name: "Add group" }).click();
  await page.locator("#synonyms-new-message", { hasText: "A group needs at least two words." }).waitFor();
  check((await page.locator("#synonyms-new").inputValue()) === "k8s", "the refused text stays in the field");
  await page.locator("#synonyms-new").fill("install, setup");
  await page.getByRole("button", { name: "Add group" }).click();
  await page.locator("#toast-region .toast", { hasText: "Synonym group added." }).waitFor();
  check((await page.locator("#synonyms-panel tbody tr").count()) === 1, "the group is listed");
  await shoot(page, "admin-synonyms");

  // The synonym counts for the next search: "setup" finds what "install" finds.
  await page.goto(base + "/search?q=setup");
  const hits = await page.locator("article.hit").count();
  check(hits > 0, `a search for a synonym finds pages (${hits})`);

  // ---- Search analytics: a search whose hit is opened, and one that finds nothing ----
  await page.locator("article.hit h3 a").first().click();
  await page.waitForURL(/\/read\//);
  check(new URL(page.url()).searchParams.get("hl") === "setup", "the hit link carries the search");
  await page.goto(base + "/search?q=zzqxw");
  await page.waitForTimeout(1500); // the log is written every second
  await page.goto(base + "/admin/analytics");
  check((await page.title()) === "Search analytics · tessary", "the analytics page opens");
  const summary = await page.locator("#analytics-panel p[role=status]").textContent();
  check(/^2 searches from .*: 1 found nothing, 1 led to an opened page\.$/.test(summary.trim()),
    "the figures count the two searches " + JSON.stringify(summary));
  check((await page.locator("#analytics-panel svg.trend-chart rect").count()) >= 1, "the chart has a bar");
  await shoot(page, "admin-analytics");
  await page.locator("#analytics-panel input[name=from]").fill("1999-01-01");
  await page.locator("#analytics-panel input[name=to]").fill("1999-01-31");
  await page.getByRole("button", { name: "Show" }).click();
  await page.locator("#analytics-panel p[role=status]", { hasText: "0 searches from 1999-01-01" }).waitFor();
  check(new URL(page.url()).searchParams.get("from") === "1999-01-01", "the period is in the address");
  await page.goBack();
  await page.goto(base + "/admin/analytics");
  await page.getByRole("link", { name: "Add a synonym" }).first().click();
  await page.waitForURL(/\/admin\/synonyms\?add=/);
  check((await page.locator("#synonyms-new").inputValue()) === "zzqxw, ", "the zero-hit search starts a group");

  // Removing the group.
  await page.getByRole("button", { name: "Remove" }).click();
  await page.locator("#synonyms-panel", { hasText: "There are no synonym groups yet." }).waitFor();
  check(true, "the group is removed");

  const csp = await violations(page);
  check(csp.length === 0, "no CSP violation on the operators' pages " + JSON.stringify(csp));
  await context.close();

  // ---- Accessibility ----
  const axeContext = await newContext(browser, { bypassCSP: true });
  const ap = await axeContext.newPage();
  const checkAxe = axeChecker();
  await login(ap, base, "Ada Admin");
  for (const [path, name] of [
    ["/admin/index", "the admin index page with its health panel"],
    ["/admin/links", "the broken-link page"],
    ["/admin/synonyms?add=zzqxw", "the synonyms page"],
    ["/admin/analytics", "the analytics page"],
  ]) {
    await ap.goto(base + path);
    await checkAxe(ap, name);
  }
  await axeContext.close();

  check(scriptErrors.length === 0, "no script errors in the console " + JSON.stringify(scriptErrors));
}

finish(main());
