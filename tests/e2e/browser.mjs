// Browser tests of the website: the real binary on loopback with the mock login over the example
// library, driven in Debian's chromium through playwright-core. Fails on any failed check, any
// Content-Security-Policy violation or script error, and any serious or critical axe-core
// finding. Screenshots of every page at 1280 and 375 pixels go to
// $TESSARY_BINARY_DIR/e2e-screenshots (test artefacts).
//
//   TESSARY_SOURCE_DIR=. TESSARY_BINARY_DIR=build node tests/e2e/browser.mjs
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {
  axeChecker,
  check,
  finish,
  firstContentfulPaint,
  freePort,
  launch,
  login,
  newContext,
  scriptErrors,
  shoot,
  shots,
  startServer,
  violations,
  watch,
} from "./support.mjs";

async function main() {
  fs.mkdirSync(shots, { recursive: true });
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), "tessary-e2e-"));
  const port = await freePort();
  const base = "http://127.0.0.1:" + port;
  const server = await startServer(port, dataDir);
  const browser = await launch();
  try {
    await run(browser, base);
  } finally {
    await browser.close();
    server.kill("SIGTERM");
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
}

async function run(browser, base) {
  const context = await newContext(browser);
  const page = watch(await context.newPage());

  // Login page and the home page.
  await page.goto(base + "/login");
  await shoot(page, "login");
  await login(page, base);
  check((await page.title()) === "Documentation · tessary", "login leads to the home page");
  const fcpHome = await firstContentfulPaint(page);
  await shoot(page, "home");

  // Live search: typing updates the hits and replaces the URL.
  await page.goto(base + "/search");
  const historyStart = await page.evaluate(() => history.length);
  const input = page.locator("form.search-form input[type=search]");
  await input.pressSequentially("install", { delay: 30 });
  await page.waitForURL(/\/search\?q=install$/);
  await page.locator("#search-results article.hit").first().waitFor();
  check((await page.locator("#search-results article.hit").count()) > 0, "typing shows hits");
  check((await page.evaluate(() => history.length)) === historyStart, "live search replaces the URL");
  await shoot(page, "search");

  // A facet click pushes history and keeps the form's hidden inputs in step.
  await page.locator(".facets a", { hasText: /^harbor$/ }).first().click();
  await page.waitForURL(/product=harbor/);
  await page.locator(".result-head .chip").first().waitFor();
  check(
    (await page.locator("form.search-form input[name=product]").getAttribute("value")) === "harbor",
    "after a facet click the form carries the product filter",
  );
  check((await page.evaluate(() => history.length)) === historyStart + 1, "a facet click pushes history");
  // Typing a new word keeps the facet's filter.
  await input.focus();
  await input.press("End");
  await input.pressSequentially(" docker", { delay: 30 });
  await page.waitForURL(/q=install(\+|%20)docker/);
  check(page.url().includes("product=harbor"), "typing after a facet click keeps the filter");
  await page.waitForFunction(() =>
    [...document.querySelectorAll("#search-results .hit-meta")].every((m) => m.textContent.startsWith("harbor")),
  );
  check(true, "results after typing stay within the product");

  // Removing the filter with its chip removes the hidden input too.
  await page.locator(".result-head .chip").first().click();
  await page.waitForURL((u) => !u.search.includes("product="));
  await page.waitForFunction(() => !document.querySelector("form.search-form input[name=product]"));
  check(true, "removing the chip removes the form's filter");

  // Back restores the earlier results.
  await page.goBack();
  await page.waitForURL(/product=harbor/);
  await page.locator(".result-head .chip").first().waitFor();
  check(true, "Back restores the filtered results");

  // A suggestion link searches the corrected text and pushes history.
  await page.goto(base + "/search?q=configuraton");
  const suggestion = page.locator("#search-results .notice.info a");
  check((await suggestion.count()) === 1, "a misspelt word brings a suggestion");
  const corrected = (await suggestion.textContent()).trim();
  await suggestion.click();
  await page.waitForURL((u) => u.searchParams.get("q") === corrected);
  await page.waitForFunction(
    (q) => document.querySelector("#search-results .result-head .hint")?.textContent.includes(q),
    corrected,
  );
  check(true, `the suggestion link searches "${corrected}"`);

  // A failing fragment request leaves the results in place; the next keystroke still searches.
  await page.goto(base + "/search?q=install");
  await page.route("**/search?*", (route, req) =>
    req.headers()["hx-request"] ? route.fulfill({ status: 500, headers: { "HX-Reswap": "none" }, body: "" }) : route.continue(),
  );
  await input.fill("install deb");
  await input.press("Enter");
  await page.waitForTimeout(300);
  await page.unroute("**/search?*");
  scriptErrors.length = 0;  // the browser reports the deliberate 500 in its console
  check((await page.locator("#search-results").count()) === 1, "an error answer keeps #search-results");
  await input.press("End");
  await input.pressSequentially("ian", { delay: 30 });
  await page.waitForURL(/q=install(\+|%20)debian/);
  check(true, "after an error the next keystroke still searches");

  // A hit opens the read page with its words marked.
  await page.goto(base + "/search?q=install");
  await page.locator("#search-results article.hit h3 a").first().click();
  await page.waitForURL(/\/read\/.*\?hl=install/);
  const marks = await page.locator("mark.hl").count();
  check(marks > 0, `the read page marks the words (${marks})`);
  const expected = await page.evaluate(() => {
    const all = [...document.querySelectorAll("mark.hl")];
    const i = all.findIndex((m) => m.closest("h1,h2,h3,h4,h5,h6"));
    return (i < 0 ? 1 : i + 1) + " of " + all.length;
  });
  await page.waitForFunction((want) => document.querySelector("[data-hl-position]")?.textContent === want, expected);
  check(true, `hl.js starts on the first mark in a heading (${expected})`);
  await page.locator("[data-hl-prev]").click();
  const n = marks;
  const startIndex = parseInt(expected, 10);
  const wantPrev = ((startIndex - 2 + n) % n) + 1 + " of " + n;
  check((await page.locator("[data-hl-position]").textContent()) === wantPrev, `the previous button wraps (${wantPrev})`);
  check((await page.locator("mark.hl-current").count()) === 1, "exactly one current mark");
  check((await page.locator(".toc a.active[aria-current=page]").count()) === 1, "the sidebar marks the current page");
  const fcpRead = await firstContentfulPaint(page);
  await shoot(page, "read");

  // A toast appears and leaves after about 3 seconds.
  await page.evaluate(() => {
    const region = document.getElementById("toast-region");
    const toast = document.createElement("div");
    toast.className = "toast info";
    toast.textContent = "Saved";
    region.appendChild(toast);
  });
  check((await page.locator("#toast-region .toast").count()) === 1, "a toast appears");
  await page.waitForTimeout(2500);
  check((await page.locator("#toast-region .toast").count()) === 1, "the toast is still there after 2.5 s");
  await page.waitForFunction(() => !document.querySelector("#toast-region .toast"), null, { timeout: 3000 });
  check(true, "the toast leaves after about 3 s");

  // The not-found page.
  const nf = await page.goto(base + "/read/nope/1.0/x");
  check(nf.status() === 404, "an unknown page answers 404");
  await shoot(page, "not-found");

  // Logout from a page.
  await page.goto(base + "/search");
  await Promise.all([page.waitForURL(/\/login\?loggedout=1/), page.getByRole("button", { name: "Log out" }).click()]);
  check(true, "logout from the search page");
  await page.goto(base + "/");
  check(page.url().startsWith(base + "/login"), "after logout the home page asks for a login");

  const csp = await violations(page);
  check(csp.length === 0, "no CSP violation on the last page " + JSON.stringify(csp));
  await context.close();

  // Accessibility: axe-core in a context that lets the injected script run.
  const axeContext = await newContext(browser, { bypassCSP: true });
  const ap = await axeContext.newPage();
  const checkAxe = axeChecker();
  const axe = (name) => checkAxe(ap, name);
  await ap.goto(base + "/login");
  await axe("the login page");
  await login(ap, base);
  await axe("the home page");
  await ap.goto(base + "/search?q=install");
  await axe("the search page");
  await ap.goto(base + "/read/harbor/3.2/guide/install/debian?hl=install");
  await axe("the read page");
  await ap.goto(base + "/read/nope/1.0/x");
  await axe("the not-found page");
  await axeContext.close();

  // CSP in a normal context across every page.
  const cspContext = await newContext(browser);
  const cp = watch(await cspContext.newPage());
  await login(cp, base);
  for (const target of ["/", "/search?q=install", "/read/harbor/3.2/guide/install/debian?hl=install", "/read/atlas/2.0/index", "/read/nope/1/x"]) {
    await cp.goto(base + target);
    await cp.waitForTimeout(200);
    const v = await violations(cp);
    check(v.length === 0, `no CSP violation on ${target} ${JSON.stringify(v)}`);
  }
  await cspContext.close();

  check(scriptErrors.length === 0, "no script errors in the console " + JSON.stringify(scriptErrors));
  console.log(`first contentful paint: home ${fcpHome.toFixed(0)} ms, read ${fcpRead.toFixed(0)} ms`);
}

finish(main());
