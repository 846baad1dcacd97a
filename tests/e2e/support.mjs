// What the browser tests share: the server on loopback with the mock login over the example
// library, Debian's chromium through playwright-core, the checks and their tally, the watch for
// Content-Security-Policy violations and script errors, axe-core, and screenshots at 1280 and
// 375 pixels into $TESSARY_BINARY_DIR/e2e-screenshots.
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { createRequire } from "node:module";
import { chromium } from "playwright-core";

export const require = createRequire(import.meta.url);
export const source = path.resolve(process.env.TESSARY_SOURCE_DIR || ".");
export const binaryDir = path.resolve(process.env.TESSARY_BINARY_DIR || "build");
export const shots = path.join(binaryDir, "e2e-screenshots");
export const chromiumPath = process.env.TESSARY_CHROMIUM || "/usr/bin/chromium";

export const failures = [];
export function check(ok, what) {
  if (ok) {
    console.log("ok   " + what);
  } else {
    console.log("FAIL " + what);
    failures.push(what);
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on("error", reject);
  });
}

// Whether process `pid` holds a socket listening on TCP `port` (Linux: the listening sockets of
// /proc/net/tcp and tcp6 against the process's open files). Another process listening there, as
// when the port was taken, does not count.
function listensOn(pid, port) {
  const hexPort = ":" + port.toString(16).toUpperCase().padStart(4, "0");
  const inodes = new Set();
  for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    let text = "";
    try {
      text = fs.readFileSync(table, "utf8");
    } catch {
      continue;
    }
    for (const line of text.split("\n").slice(1)) {
      const f = line.trim().split(/\s+/);
      if (f.length > 9 && f[1].endsWith(hexPort) && f[3] === "0A") inodes.add(f[9]);
    }
  }
  try {
    for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
      const m = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (m && inodes.has(m[1])) return true;
    }
  } catch {
    // the process is gone
  }
  return false;
}

// Starts the server and resolves once the startup index run has finished and the server listens
// on `port`. The server logs "starting server" before it listens, and the port,
// free when freePort looked, may have been taken since (by a connection of another test running
// beside this one): then the server exits and this rejects with `portTaken` set.
export async function startServer(port, dataDir, env = {}) {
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
      ...env,
    },
    stdio: ["ignore", "pipe", "inherit"],
  });
  let out = "";
  let exited = null;
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill("SIGTERM");
      reject(new Error("server did not finish its startup run:\n" + out));
    }, 60000);
    const fail = (err) => {
      clearTimeout(timer);
      reject(err);
    };
    let probing = false;
    const probe = async () => {
      // Until the server listens or is gone: its listen follows the log line at once.
      while (exited === null && !listensOn(child.pid, port)) {
        await new Promise((r) => setTimeout(r, 20));
      }
      if (exited === null) {
        clearTimeout(timer);
        resolve();
      }
    };
    child.stdout.on("data", (chunk) => {
      out += chunk;
      if (!probing && out.includes('"index run finished"') && out.includes('"starting server"')) {
        probing = true;
        probe();
      }
    });
    child.on("exit", (code) => {
      exited = code;
      const err = new Error("server exited with " + code + ":\n" + out);
      err.portTaken = out.includes("listen tcp") && out.includes("in use");
      fail(err);
    });
  });
  return child;
}

const cspReporter = () => {
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (e) => {
    window.__violations.push(e.violatedDirective + " " + e.blockedURI);
  });
};

export async function newContext(browser, opts = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, ...opts });
  await context.addInitScript(cspReporter);
  return context;
}

// Pages answered with an error status on purpose: the browser reports their load as failed.
export const expectedLoadFailures = [/\/read\/nope\//];

// Console errors and page errors of one page, collected for the final check.
export const scriptErrors = [];
export function watch(page) {
  page.on("console", (msg) => {
    // The pages opened on purpose for their 404 are reported as failed loads.
    if (msg.type() !== "error") return;
    if (msg.text().startsWith("Failed to load resource") && expectedLoadFailures.some((re) => re.test(page.url()))) return;
    scriptErrors.push(page.url() + ": " + msg.text());
  });
  page.on("pageerror", (err) => scriptErrors.push(page.url() + ": " + err.message));
  return page;
}

export async function violations(page) {
  return page.evaluate(() => window.__violations || []);
}

export async function login(page, base, who = "Max Member") {
  await page.goto(base + "/login");
  const row = page.locator(".mock-user-row", { hasText: who });
  await Promise.all([page.waitForURL(base + "/"), row.getByRole("button", { name: "Log in" }).click()]);
}

// The page's first contentful paint in milliseconds, or -1 when the browser reports none.
export async function firstContentfulPaint(page) {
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

// Runs in the page at 375 px: the rules of screens 620 px wide or less that the page breaks.
function narrowRuleBreaks() {
  const broken = [];
  const style = (el) => getComputedStyle(el);
  const bar = document.querySelector(".appbar");
  if (bar) {
    const s = style(bar);
    if (bar.getBoundingClientRect().top !== 0 || s.borderTopLeftRadius !== "0px" || s.boxShadow !== "none") {
      broken.push("the app bar is not flat at the top");
    }
    const avatar = document.querySelector(".appbar .avatar");
    if (avatar && avatar.getBoundingClientRect().width === 0) broken.push("the avatar is hidden");
  }
  for (const w of document.querySelectorAll(".window")) {
    const s = style(w);
    if (s.boxShadow !== "none" || s.borderTopWidth !== "0px") broken.push("a window keeps its border or shadow");
  }
  for (const t of document.querySelectorAll(".window-title")) {
    if (style(t).backgroundColor !== "rgba(0, 0, 0, 0)") broken.push("a window title keeps its dark strip");
  }
  const sidebar = document.querySelector(".split.windows .sidebar");
  const content = document.querySelector(".split.windows .content");
  if (sidebar && content) {
    if (sidebar.getBoundingClientRect().bottom > content.getBoundingClientRect().top) {
      broken.push("the split view does not stack");
    }
    const body = sidebar.querySelector(".window-body");
    if (body && parseFloat(style(body).maxHeight) > window.innerHeight / 2 + 1) {
      broken.push("the sidebar body is taller than half the viewport");
    }
  }
  return [...new Set(broken)];
}

export async function shoot(page, name) {
  for (const width of [1280, 375]) {
    await page.setViewportSize({ width, height: width === 375 ? 800 : 900 });
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.waitForTimeout(100);
    const sideways = await page.evaluate(
      () => document.documentElement.scrollWidth - document.documentElement.clientWidth,
    );
    check(sideways <= 0, `${name} at ${width}px does not scroll sideways (overflow ${sideways}px)`);
    if (width === 375) {
      const broken = await page.evaluate(narrowRuleBreaks);
      check(broken.length === 0, `${name} at 375px follows the narrow-screen rules ${JSON.stringify(broken)}`);
    }
    await page.screenshot({ path: path.join(shots, `${name}-${width}.png`), fullPage: true });
  }
  await page.setViewportSize({ width: 1280, height: 900 });
}

// Chromium, headless, without the background traffic that would disturb the tests.
export function launch() {
  return chromium.launch({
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
}

// A checker that runs axe-core on the page it is given (in a context that bypasses the CSP, so
// that the injected script runs) and fails on any serious or critical violation.
export function axeChecker() {
  const axeSource = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");
  return async (page, name) => {
    await page.addScriptTag({ content: axeSource });
    const result = await page.evaluate(async () => {
      // eslint-disable-next-line no-undef
      const r = await axe.run(document, { resultTypes: ["violations"] });
      return r.violations
        .filter((v) => v.impact === "serious" || v.impact === "critical")
        .map((v) => v.id + ": " + v.nodes.map((n) => n.target.join(" ")).slice(0, 3).join(", "));
    });
    check(result.length === 0, `axe finds no serious or critical issue on ${name} ${JSON.stringify(result)}`);
  };
}

// Starts the server over a fresh data directory (`prepare(dataDir)` may fill it first, `env` adds
// settings, or is a function of the data directory giving them), launches chromium, runs `run(browser, base)` and always cleans up.
// A port taken between freePort and the server's listen is given up for another one, with a
// fresh data directory, a few times.
export async function withServer({ prefix = "tessary-e2e-", env = {}, prepare } = {}, run) {
  fs.mkdirSync(shots, { recursive: true });
  let dataDir, port, server;
  for (let attempt = 1; !server; attempt++) {
    dataDir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
    if (prepare) prepare(dataDir);
    port = await freePort();
    try {
      server = await startServer(port, dataDir, typeof env === "function" ? env(dataDir) : env);
    } catch (err) {
      fs.rmSync(dataDir, { recursive: true, force: true });
      if (!err.portTaken || attempt === 3) throw err;
      console.log(`port ${port} was taken before the server listened; trying another`);
    }
  }
  const base = "http://127.0.0.1:" + port;
  let browser;
  try {
    browser = await launch();
    await run(browser, base);
  } finally {
    if (browser) await browser.close();
    server.kill("SIGTERM");
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
}

// Ends the test: exit status 1 when a check failed or the run threw.
export function finish(run) {
  run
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
}
