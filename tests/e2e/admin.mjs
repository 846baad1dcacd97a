// Browser tests of the administration pages: the admin index page and the profile page with the
// personal access tokens, against the real binary on loopback with the mock login over the
// example library, in Debian's chromium through playwright-core. Fails on any failed check, any
// Content-Security-Policy violation or script error, and any serious or critical axe-core
// finding. Screenshots at 1280 and 375 pixels go to $TESSARY_BINARY_DIR/e2e-screenshots.
//
//   TESSARY_SOURCE_DIR=. TESSARY_BINARY_DIR=build node tests/e2e/admin.mjs
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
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
  console.log((ok ? "ok   " : "FAIL ") + what);
  if (!ok) failures.push(what);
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

const scriptErrors = [];
function watch(page) {
  page.on("console", (msg) => {
    if (msg.type() === "error") scriptErrors.push(page.url() + ": " + msg.text());
  });
  page.on("pageerror", (err) => scriptErrors.push(page.url() + ": " + err.message));
  // Confirmation dialogs (full rebuild, revoke) are accepted.
  page.on("dialog", (d) => d.accept());
  return page;
}

async function violations(page) {
  return page.evaluate(() => window.__violations || []);
}

async function login(page, base, who) {
  await page.goto(base + "/login");
  const row = page.locator(".mock-user-row", { hasText: who });
  await Promise.all([page.waitForURL(base + "/"), row.getByRole("button", { name: "Log in" }).click()]);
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

async function main() {
  fs.mkdirSync(shots, { recursive: true });
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), "tessary-e2e-admin-"));
  const port = await freePort();
  const base = "http://127.0.0.1:" + port;
  const server = await startServer(port, dataDir);
  const browser = await chromium.launch({
    executablePath: chromiumPath,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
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

  // ---- Accessibility ----
  const axeSource = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");
  const axeContext = await newContext(browser, { bypassCSP: true });
  const ap = await axeContext.newPage();
  ap.on("dialog", (d) => d.accept());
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
  await login(ap, base, "Ada Admin");
  await ap.goto(base + "/admin/index");
  await axe("the admin index page");
  await ap.goto(base + "/profile");
  await axe("the profile page");
  await ap.locator("input[name=expiresAt]").fill(utcDay(3));
  await ap.getByRole("button", { name: "Mint new token" }).click();
  await ap.locator("#token-section .token-value").waitFor();
  await axe("the token created panel");
  await axeContext.close();

  check(scriptErrors.length === 0, "no script errors in the console " + JSON.stringify(scriptErrors));
}

main()
  .then(() => {
    if (failures.length > 0) {
      console.log(`${failures.length} check(s) failed`);
      process.exit(1);
    }
    console.log("all admin browser checks passed; screenshots in " + shots);
  })
  .catch((err) => {
    console.error(err);
    process.exit(1);
  });
