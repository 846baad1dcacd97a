// Browser tests of the website: the real binary on loopback with the mock login over a copy of
// the example library (plus a generated product), driven in Debian's chromium through
// playwright-core. Fails on any failed check, any Content-Security-Policy violation or script
// error, and any serious or critical axe-core finding. Screenshots of every page at 1280 and 375
// pixels, and the first contentful paint of the home and read pages (paint.json), go to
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
  login,
  newContext,
  scriptErrors,
  shoot,
  shots,
  source,
  violations,
  watch,
  withServer,
} from "./support.mjs";

// The example library plus a product of 45 similar pages, enough for three result pages.
function makeDocs(dir) {
  fs.cpSync(path.join(source, "examples/docs"), dir, { recursive: true });
  const bulk = path.join(dir, "ledger", "1.0");
  fs.mkdirSync(bulk, { recursive: true });
  for (let i = 1; i <= kLedgerPages; i++) {
    const n = String(i).padStart(2, "0");
    fs.writeFileSync(
      path.join(bulk, `period-${n}.md`),
      `# Brindlewick period ${n}\n\nThe brindlewick of period ${n} balances the accounts.\n`,
    );
  }
  // A page whose first mark for "zephyrine" is in a paragraph and whose second is in a heading.
  fs.writeFileSync(
    path.join(bulk, "marks.md"),
    "# Overview\n\nA paragraph about zephyrine.\n\n## Zephyrine setup\n\nNothing else here.\n",
  );
}
const kLedgerPages = 45;

function main() {
  return withServer(
    {
      prepare: (dataDir) => makeDocs(path.join(dataDir, "docs")),
      env: (dataDir) => ({ TESSARY_DOCS_DIR: path.join(dataDir, "docs") }),
    },
    run,
  );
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
  const hitLinks = () =>
    page.locator("#search-results article.hit h3 a").evaluateAll((as) => as.map((a) => a.getAttribute("href")));
  const filteredHits = await hitLinks();

  // Removing the filter with its chip removes the hidden input too.
  await page.locator(".result-head .chip").first().click();
  await page.waitForURL((u) => !u.search.includes("product="));
  await page.waitForFunction(() => !document.querySelector("form.search-form input[name=product]"));
  check(true, "removing the chip removes the form's filter");

  // Back restores the earlier results: first the filtered search for both words, then the
  // unfiltered one for the first word, each with its form.
  await page.goBack();
  await page.waitForURL(/product=harbor/);
  await page.locator(".result-head .chip").first().waitFor();
  const restored = await hitLinks();
  check(
    JSON.stringify(restored) === JSON.stringify(filteredHits),
    `Back restores the filtered results (${restored.length} hits)`,
  );
  check(
    (await input.inputValue()) === "install docker" &&
      (await page.locator("form.search-form input[name=product]").getAttribute("value")) === "harbor",
    "the restored form carries the query and the filter",
  );
  await page.goBack();
  await page.waitForURL((u) => u.searchParams.get("q") === "install" && !u.search.includes("product="));
  await page.locator("#search-results article.hit").first().waitFor();
  check(
    (await page.locator(".result-head .chip").count()) === 0 &&
      (await page.locator("form.search-form input[name=product]").count()) === 0 &&
      (await input.inputValue()) === "install",
    "a second Back restores the unfiltered results and the query box",
  );

  // A suggestion link searches the corrected text and puts it into the search box, which goes on
  // searching as it is typed into.
  await page.goto(base + "/search?q=configuraton");
  const suggestion = page.locator("#search-results .notice.info a");
  check((await suggestion.count()) === 1, "a misspelt word brings a suggestion");
  const corrected = (await suggestion.textContent()).trim();
  const beforeSuggestion = await page.evaluate(() => history.length);
  await suggestion.click();
  await page.waitForURL((u) => u.searchParams.get("q") === corrected);
  await page.waitForFunction(
    (q) => document.querySelector("#search-results .result-head .hint")?.textContent.includes(`“${q}”`),
    corrected,
  );
  check(true, `the suggestion link searches "${corrected}"`);
  check((await page.evaluate(() => history.length)) === beforeSuggestion + 1, "the suggestion pushes history");
  check((await input.inputValue()) === corrected, `the search box shows "${corrected}"`);
  await input.focus();
  await input.press("End");
  await input.pressSequentially(" file", { delay: 30 });
  await page.waitForFunction(
    (q) => document.querySelector("#search-results .result-head .hint")?.textContent.includes(`“${q}”`),
    corrected + " file",
  );
  check(true, "typing after a suggestion searches the corrected text and the new word");

  // A query of one long unbroken word (cut to 500 bytes) wraps instead of widening the page.
  await page.goto(base + "/search?q=" + encodeURIComponent('"' + "x".repeat(600)));
  await shoot(page, "search-long-word");

  // The pager moves by 20 hits: three pages for 45 matching pages, none shown twice.
  await page.goto(base + "/search?q=brindlewick");
  const shown = [];
  for (const [n, want] of [
    [1, 20],
    [2, 20],
    [3, kLedgerPages - 40],
  ]) {
    if (n > 1) {
      await page.locator("#search-results nav.pager a", { hasText: "Next →" }).click();
      await page.waitForURL((u) => u.searchParams.get("page") === String(n));
    }
    await page.waitForFunction(
      (label) => document.querySelector("#search-results nav.pager .hint")?.textContent === label,
      `Page ${n} of 3`,
    );
    const links = await hitLinks();
    check(links.length === want, `result page ${n} shows ${want} hits (${links.length})`);
    shown.push(...links);
  }
  check(new Set(shown).size === kLedgerPages, `the three pages show ${kLedgerPages} different hits (${new Set(shown).size})`);
  check((await page.locator("#search-results nav.pager a", { hasText: "Next →" }).count()) === 0, "the last page has no next link");
  await page.locator("#search-results nav.pager a", { hasText: "← Previous" }).click();
  await page.waitForURL((u) => u.searchParams.get("page") === "2");
  await page.waitForFunction(() => document.querySelector("#search-results nav.pager .hint")?.textContent === "Page 2 of 3");
  check(JSON.stringify(await hitLinks()) === JSON.stringify(shown.slice(20, 40)), "the previous link goes back 20 hits");

  // A failing fragment request, answered as the server answers it (nothing swapped, a danger
  // toast), leaves the results in place; the next keystroke still searches.
  await page.goto(base + "/search?q=install");
  const before = await hitLinks();
  let failed = 0;
  await page.route("**/search?*", (route, req) => {
    if (!req.headers()["hx-request"]) return route.continue();
    failed++;
    return route.fulfill({
      status: 500,
      headers: { "HX-Reswap": "none", "Content-Type": "text/html; charset=utf-8" },
      body: '<div id="toast-region" hx-swap-oob="beforeend"><div class="toast danger">The server failed: search failed.</div></div>',
    });
  });
  await input.fill("install deb");
  await input.press("Enter");
  await page.locator("#toast-region .toast.danger").first().waitFor();
  await page.waitForTimeout(800);  // the typed change's own request, 500 ms later, fails too
  await page.unroute("**/search?*");
  scriptErrors.length = 0;  // the browser reports the deliberate 500 in its console
  check(failed >= 1, `the fragment requests failed (${failed})`);
  check((await page.locator("#search-results").count()) === 1, "an error answer keeps #search-results");
  check(JSON.stringify(await hitLinks()) === JSON.stringify(before), "an error answer keeps the results");
  await input.press("End");
  await input.pressSequentially("ian", { delay: 30 });
  await page.waitForURL(/q=install(\+|%20)debian/);
  await page.waitForFunction(() =>
    document.querySelector("#search-results .result-head .hint")?.textContent.includes("“install debian”"),
  );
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

  // The mark bar starts on the first mark inside a heading, not the first one of the page, and
  // its buttons wrap around at both ends.
  await page.goto(base + "/read/ledger/1.0/marks?hl=zephyrine");
  const position = page.locator("[data-hl-position]");
  await page.waitForFunction(() => document.querySelector("[data-hl-position]")?.textContent === "2 of 2");
  check(
    (await page.locator("mark.hl-current").evaluate((m) => m.closest("h2") !== null)) === true,
    "hl.js starts on the mark in the heading (2 of 2)",
  );
  await page.locator("[data-hl-next]").click();
  check((await position.textContent()) === "1 of 2", "the next button wraps to 1 of 2");
  await page.locator("[data-hl-prev]").click();
  check((await position.textContent()) === "2 of 2", "the previous button wraps to 2 of 2");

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
  fs.writeFileSync(
    path.join(shots, "paint.json"),
    JSON.stringify({ firstContentfulPaintMs: { home: fcpHome, read: fcpRead }, loadAverage: os.loadavg() }) + "\n",
  );
}

finish(main());
