// Browser tests of guest access: an administrator creates a guest code and copies its link, a
// second browser context opens the link, enters and reads as a guest; the administrator revokes
// the code; a second loopback origin cannot post the code form or the admin form; 20 wrong codes
// from one client throttle the next attempt even with the right code. Fails on any failed check,
// Content-Security-Policy violation, script error or serious axe-core finding; screenshots of
// both pages at 1280 and 375 pixels go to $TESSARY_BINARY_DIR/e2e-screenshots.
//
//   TESSARY_SOURCE_DIR=. TESSARY_BINARY_DIR=build node tests/e2e/guest.mjs
import http from "node:http";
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

// The refused redemptions and the refused code creation below answer 400, 403 and 429 on purpose.
expectedLoadFailures.push(/\/guest$/, /\/admin\/guests$/);

const readPage = "/read/harbor/3.2/guide/install/debian";

// A page of another origin (the same loopback host on a port the system picks) with forms that
// post to the site, as a hostile page would. Resolves with the listening server.
function startForeignSite(base) {
  const page = `<!doctype html><html lang="en"><title>elsewhere</title><body>
<form id="guest" method="post" action="${base}/guest"><input name="code" value="X"><button>guest</button></form>
<form id="admin" method="post" action="${base}/admin/guests"><input name="label" value="forged"><input name="never" value="1"><button>admin</button></form>
</body></html>`;
  const server = http.createServer((req, res) => {
    res.setHeader("Content-Type", "text/html; charset=utf-8");
    res.end(page);
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => resolve(server));
  });
}

function main() {
  return withServer({ prefix: "tessary-e2e-guest-" }, async (browser, base) => {
    const foreign = await startForeignSite(base);
    try {
      await run(browser, base, "http://127.0.0.1:" + foreign.address().port);
    } finally {
      foreign.close();
    }
  });
}

async function codeRows(page) {
  return page.locator("#guest-panel tbody tr").count();
}

async function run(browser, base, foreignOrigin) {
  // ---- The administrator creates a code and copies its link.
  const admin = await newContext(browser);
  await admin.grantPermissions(["clipboard-read", "clipboard-write"], { origin: base });
  const ap = watch(await admin.newPage());
  await login(ap, base, "Ada Admin");
  await ap.getByRole("link", { name: "Guests" }).click();
  await ap.waitForURL(base + "/admin/guests");
  check((await ap.title()) === "Guest codes · tessary", "the Guests link opens the guest-code page");
  check((await ap.locator("#guest-panel").getByText("No codes yet.").count()) === 1, "no codes at first");

  // Refused input: the panel stays, says why in a danger toast and keeps what was typed.
  await ap.getByLabel("Label").fill("Harbour visitors");
  await ap.getByLabel("Expires on").fill("2031-02-03");
  await ap.getByLabel("Never expires").check();
  await ap.getByRole("button", { name: "Create code" }).click();
  await ap.locator(".toast.danger").waitFor();
  check(
    (await ap.locator(".toast.danger").textContent()).includes("Choose either an expiry date or never expires, not both"),
    "both an expiry and never: a danger toast with the message",
  );
  check(
    (await ap.locator("#guest-panel .field-message[role=alert]").textContent()).includes("not both"),
    "the refusal also stays under the form, not only in the toast",
  );
  check((await ap.getByLabel("Label").inputValue()) === "Harbour visitors", "a refused form keeps the label");
  check((await ap.getByLabel("Expires on").inputValue()) === "2031-02-03", "a refused form keeps the date");

  // A double click creates one code: the button is disabled while its request runs (held back
  // here for a moment, as on a slow network, so that the second click lands during it).
  await ap.getByLabel("Expires on").fill("");
  await ap.route(base + "/admin/guests", async (route) => {
    await new Promise((resolve) => setTimeout(resolve, 400));
    await route.continue();
  });
  await ap.getByRole("button", { name: "Create code" }).dblclick();
  await ap.locator(".toast.info", { hasText: "Guest code created." }).waitFor();
  await ap.waitForTimeout(1000);
  await ap.unroute(base + "/admin/guests");
  check((await codeRows(ap)) === 1, `a double click on Create code creates one code (${await codeRows(ap)})`);
  const row = ap.locator("#guest-panel tbody tr").first();
  check((await row.locator(".badge.complete").textContent()) === "✓ Active", "the new code is active");
  check((await ap.locator("#guest-panel").getByText("UTC").count()) > 0, "the page says its dates are UTC");

  const copy = row.getByRole("button", { name: "Copy link" });
  await copy.click();
  await ap.waitForFunction(() => document.querySelector("[data-copy-text]")?.textContent === "Copied");
  const link = await ap.evaluate(() => navigator.clipboard.readText());
  const code = (await row.locator("td.mono").first().textContent()).trim();
  check(link === `${base}/guest?code=${code}`, `Copy link copies the redeem link (${link})`);
  await ap.waitForFunction(() => document.querySelector("[data-copy-text]")?.textContent === "Copy link");
  check(true, "the button says Copy link again");
  await shoot(ap, "admin-guests");

  // ---- A second browser opens the link: the code is filled in; one button enters.
  const guest = await newContext(browser);
  const gp = watch(await guest.newPage());
  const opened = await gp.goto(link);
  check(opened.headers()["referrer-policy"] === "strict-origin", "the code page sends no address as referrer");
  check(opened.headers()["cache-control"] === "no-store", "the code page is not cached");
  check((await guest.cookies()).length === 0, "opening the link signs nobody in");
  check((await gp.getByLabel("Access code").inputValue()) === code, "the link fills the code in");
  await shoot(gp, "guest");
  await Promise.all([gp.waitForURL(base + "/"), gp.getByRole("button", { name: "Enter" }).click()]);
  check((await gp.locator(".appbar .badge.untracked").textContent()) === "Guest: Harbour visitors", "the guest badge shows the label");
  await gp.goto(base + readPage);
  check((await gp.locator(".markdown-body").count()) === 1, "the guest reads a page");
  await gp.goto(base + "/admin/guests");
  check(gp.url() === base + "/", "a guest asking for the guest-code page is sent home");

  // ---- A second origin cannot post the forms, though the browser sends the cookies along.
  const fp = await admin.newPage();
  await fp.goto(foreignOrigin + "/");
  const refusedGuest = await Promise.all([fp.waitForResponse(base + "/guest"), fp.locator("#guest button").click()]);
  check(refusedGuest[0].status() === 403, `a code posted from another origin is refused (${refusedGuest[0].status()})`);
  await fp.goto(foreignOrigin + "/");
  const refusedAdmin = await Promise.all([fp.waitForResponse(base + "/admin/guests"), fp.locator("#admin button").click()]);
  check(refusedAdmin[0].status() === 403, `a code creation posted from another origin is refused (${refusedAdmin[0].status()})`);
  // Closing a page while its navigation commits can leave Chromium's close unanswered for good:
  // the refused post's page is loaded first.
  await fp.waitForURL(base + "/admin/guests");
  await fp.close();
  await ap.reload();
  check((await codeRows(ap)) === 1, "the forged creation created nothing");

  // ---- Revoking ends the guest's session at once.
  ap.once("dialog", (d) => d.accept());
  await row.getByRole("button", { name: "Revoke" }).click();
  await ap.locator(".toast.info", { hasText: "Guest code revoked." }).waitFor();
  check((await ap.locator("#guest-panel tbody tr .badge.danger").count()) === 1, "the revoked code shows as revoked");
  await gp.goto(base + readPage);
  check(gp.url().startsWith(base + "/login"), "after revocation the guest is asked to log in");

  // ---- 20 wrong codes from this client: the next attempt waits, even with a right code.
  await ap.getByLabel("Label").fill("Second");
  await ap.getByLabel("Never expires").check();
  await ap.getByRole("button", { name: "Create code" }).click();
  await ap.locator(".toast.info", { hasText: "Guest code created." }).waitFor();
  const second = (await ap.locator("#guest-panel tbody tr").first().locator("td.mono").first().textContent()).trim();
  const statuses = [];
  for (let i = 0; i < 20; i++) {
    const r = await guest.request.post(base + "/guest", {
      form: { code: "WRONG-" + i },
      headers: { Origin: base },
      maxRedirects: 0,
    });
    statuses.push(r.status());
  }
  check(statuses.every((s) => s === 400), "20 wrong codes are refused with 400 " + JSON.stringify(statuses));
  await gp.goto(base + "/guest");
  await gp.getByLabel("Access code").fill(second);
  const [throttled] = await Promise.all([gp.waitForResponse(base + "/guest"), gp.getByRole("button", { name: "Enter" }).click()]);
  check(throttled.status() === 429, `the 21st attempt, with a right code, is throttled (${throttled.status()})`);
  check(throttled.headers()["retry-after"] === "60", "the throttled answer carries Retry-After: 60");
  check(
    (await gp.getByRole("alert").textContent()).includes("Too many wrong codes. Try again in a minute."),
    "the page says to try again in a minute",
  );
  check(throttled.headers()["set-cookie"] === undefined, "the throttled attempt opens no session");

  for (const [name, page] of [["the guest-code page", ap], ["the access-code page", gp]]) {
    const v = await violations(page);
    check(v.length === 0, `no CSP violation on ${name} ${JSON.stringify(v)}`);
  }
  await guest.close();
  await admin.close();

  // ---- Accessibility of both pages.
  const axeContext = await newContext(browser, { bypassCSP: true });
  const xp = await axeContext.newPage();
  const axe = axeChecker();
  await xp.goto(base + "/guest?code=" + second);
  await axe(xp, "the access-code page");
  await login(xp, base, "Ada Admin");
  await xp.goto(base + "/admin/guests");
  await axe(xp, "the guest-code page");
  await axeContext.close();

  check(scriptErrors.length === 0, "no script errors in the console " + JSON.stringify(scriptErrors));
}

finish(main());
