// Browser tests of the website: the real binary on loopback with the mock login over the example
// library, driven in Debian's chromium through playwright-core. Fails on any failed check, any
// Content-Security-Policy violation or script error, and any serious or critical axe-core
// finding. Screenshots of every page at 1280 and 375 pixels go to
// $TESSARY_BINARY_DIR/e2e-screenshots (test artefacts).
//
//   TESSARY_SOURCE_DIR=. TESSARY_BINARY_DIR=build node tests/e2e/browser.mjs
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { createRequire } from "node:module";
import { chromium } from "playwright-core";

const require = createRequire(import.meta.url);
const source = path.resolve(process.env.TESSARY_SOURCE_DIR || ".");
const binaryDir = path.resolve(process.env.TESSARY_BINARY_DIR || "build");
const shots = path.join(binaryDir, "e2e-screenshots");
const chromiumPath = process.env.TESSARY_CHROMIUM || "/usr/bin/chromium";

const failures = [];
function check(ok, what) {
  if (ok) {
    console.log("ok   " + what);
  } else {
    console.log("FAIL " + what);
    failures.push(what);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on("error", reject);
  });
}

// Starts the server and resolves once the startup index run has finished.
async function startServer(port, dataDir) {
  const child = spawn(path.join(binaryDir, "tessary"), ["serve"], {
    env: {
      PATH: process.env.PATH,
      TESSARY_DATA_DIR: dataDir,
      TESSARY_DOCS_DIR: path.join(source, "examples/docs"),
      TESSARY_AUTH_MODE: "mock",
      TESSARY_MOCK_AUTH_FILE: path.join(source, "examples/mock-users.json"),
      TESSARY_LISTEN_ADDR: "127.0.0.1:" + port,
      TESSARY_WATCH: "false",
      TESSARY_ABOUT_URL: "https://example.com/about",
    },
    stdio: ["ignore", "pipe", "inherit"],
  });
  let out = "";
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("server did not finish its startup run:\n" + out)), 60000);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      if (out.includes('"index run finished"') && out.includes('"starting server"')) {
        clearTimeout(timer);
        resolve();
      }
    });
    child.on("exit", (code) => reject(new Error("server exited with " + code + ":\n" + out)));
  });
  return child;
}

const cspReporter = () => {
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (e) => {
    window.__violations.push(e.violatedDirective + " " + e.blockedURI);
  });
};

async function newContext(browser, opts = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, ...opts });
  await context.addInitScript(cspReporter);
  return context;
}

// Console errors and page errors of one page, collected for the final check.
const scriptErrors = [];
function watch(page) {
  page.on("console", (msg) => {
    // The pages opened on purpose for their 404 are reported as failed loads.
    if (msg.type() !== "error") return;
    if (page.url().includes("/read/nope/") && msg.text().startsWith("Failed to load resource")) return;
    scriptErrors.push(page.url() + ": " + msg.text());
  });
  page.on("pageerror", (err) => scriptErrors.push(page.url() + ": " + err.message));
  return page;
}

async function violations(page) {
  return page.evaluate(() => window.__violations || []);
}

async function login(page, base, who = "Max Member") {
  await page.goto(base + "/login");
  const row = page.locator(".mock-user-row", { hasText: who });
  await Promise.all([page.waitForURL(base + "/"), row.getByRole("button", { name: "Log in" }).click()]);
}

// The page's first contentful paint in milliseconds, or -1 when the browser reports none.
async function firstContentfulPaint(page) {
  return page.evaluate(
    () =>
      new Promise((resolve) => {
        new PerformanceObserver((list) => {
          const entry = list.getEntriesByName("first-contentful-paint")[0];
          if (entry) resolve(entry.startTime);
        }).observe({ type: "paint", buffered: true });
        setTimeout(() => resolve(-1), 2000);
      }),
  );
}

async function shoot(page, name) {
  for (const width of [1280, 375]) {
    await page.setViewportSize({ width, height: width === 375 ? 800 : 900 });
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.waitForTimeout(100);
    const sideways = await page.evaluate(
      () => document.documentElement.scrollWidth - document.documentElement.clientWidth,
    );
    check(sideways <= 0, `${name} at ${width}px does not scroll sideways (overflow ${sideways}px)`);
    await page.screenshot({ path: path.join(shots, `${name}-${width}.png`), fullPage: true });
  }
  await page.setViewportSize({ width: 1280, height: 900 });
}

async function main() {
  fs.mkdirSync(shots, { recursive: true });
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), "tessary-e2e-"));
  const port = await freePort();
  const base = "http://127.0.0.1:" + port;
  const server = await startServer(port, dataDir);
  const browser = await chromium.launch({
    executablePath: chromiumPath,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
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
  const axeSource = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");
  const axeContext = await newContext(browser, { bypassCSP: true });
  const ap = await axeContext.newPage();
  const axe = async (name) => {
    await ap.addScriptTag({ content: axeSource });
    const result = await ap.evaluate(async () => {
      // eslint-disable-next-line no-undef
      const r = await axe.run(document, { resultTypes: ["violations"] });
      return r.violations
        .filter((v) => v.impact === "serious" || v.impact === "critical")
        .map((v) => v.id + ": " + v.nodes.map((n) => n.target.join(" ")).slice(0, 3).join(", "));
    });
    check(result.length === 0, `axe finds no serious or critical issue on ${name} ${JSON.stringify(result)}`);
  };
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

main()
  .then(() => {
    if (failures.length > 0) {
      console.log(`${failures.length} check(s) failed`);
      process.exit(1);
    }
    console.log("all browser checks passed; screenshots in " + shots);
  })
  .catch((err) => {
    console.error(err);
    process.exit(1);
  });
