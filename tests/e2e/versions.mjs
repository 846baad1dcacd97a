// Browser tests of versions: the version switcher and the "Compare with …" menu of the read page,
// the banners of older and pre-release versions, the "latest" address, the comparison page and
// the changes page, in both themes at 1280 and 375 pixels, with axe-core on each. The library is
// made here: product "orbit" in four versions, one of them end of life and one a pre-release.
//
//   TESSARY_SOURCE_DIR=. TESSARY_BINARY_DIR=build node tests/e2e/versions.mjs
import fs from "node:fs";
import path from "node:path";
import {
  axeChecker,
  check,
  finish,
  login,
  newContext,
  scriptErrors,
  shoot,
  violations,
  watch,
  withServer,
} from "./support.mjs";

function makeDocs(dir) {
  const write = (rel, text) => {
    const file = path.join(dir, rel);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, text);
  };
  const install = (extra) =>
    `# Installing Orbit\n\nOrbit runs on any recent Linux.\n\n${extra}\n\n` +
    "## Steps\n\n- Download the archive.\n- Unpack it.\n- Run the setup.\n\n" +
    "```\norbit setup --prefix /opt/orbit\n```\n\n| Option | Meaning |\n|---|---|\n| --prefix | where it goes |\n\n" +
    "## Notes\n\nThe setup asks nothing.\n\nIt writes a log.\n\nIt never needs root.\n\nIt can be undone.\n\nThat is all.\n";
  write("orbit/1.0/version.json", JSON.stringify({ status: "end-of-life" }));
  write("orbit/1.0/toc.json", JSON.stringify([["guide/install", "Installing", 0]]));
  write("orbit/1.0/guide/install.md", install("Use the package manager to install it."));
  write("orbit/1.9/toc.json", JSON.stringify([["guide/install", "Installing", 0], ["guide/old", "Old tool", 0]]));
  write("orbit/1.9/guide/install.md", install("Use the package manager or the archive to install it."));
  write("orbit/1.9/guide/old.md", "# The old tool\n\nGone in 1.10.\n");
  write("orbit/1.10/toc.json", JSON.stringify([["guide/index", "Guide", 0], ["guide/install", "Installing", 1]]));
  write("orbit/1.10/guide/index.md", "# Guide\n\nWhere to start.\n");
  write("orbit/1.10/guide/install.md", install("Use the archive to install it.").replace("Download the archive.", "Download the whole archive."));
  write("orbit/2.0-beta/version.json", JSON.stringify({ status: "pre-release", label: "Beta 1" }));
  write("orbit/2.0-beta/guide/index.md", "# Guide\n\nThe new guide.\n");
}

function main() {
  return withServer(
    {
      prefix: "tessary-e2e-versions-",
      prepare: (dataDir) => makeDocs(path.join(dataDir, "docs")),
      env: (dataDir) => ({ TESSARY_DOCS_DIR: path.join(dataDir, "docs") }),
    },
    run,
  );
}

async function run(browser, base) {
  const checkAxe = axeChecker();
  for (const theme of ["light", "dark"]) {
    const t = ` (${theme})`;
    // axe needs its script injected; the CSP is checked in a normal context below.
    const context = await newContext(browser, { bypassCSP: true, colorScheme: theme });
    const page = watch(await context.newPage());
    await login(page, base);

    // The switcher: newest first, the current version marked, each version's link told apart.
    await page.goto(base + "/read/orbit/1.9/guide/install");
    const switcher = page.locator("[data-version-switcher]");
    await switcher.locator("summary").click();
    const rows = await switcher.locator("li").allInnerTexts();
    check(
      rows.length === 4 && rows[0].startsWith("2.0-beta (Beta 1)") && rows[1].startsWith("1.10") && rows[3].startsWith("1.0"),
      `the switcher lists the versions newest first ${JSON.stringify(rows)}${t}`,
    );
    check(rows[0].includes("nearest parent page") && rows[1].includes("this page"), `the switcher says which versions have the page${t}`);
    check(
      (await switcher.locator("a[aria-current=page]").innerText()) === "1.9",
      `the version being read is the current one${t}`,
    );
    check(
      (await page.locator(".version-banner").innerText()).includes("an older version"),
      `an older version carries the banner${t}`,
    );
    const canonical = await page.locator('link[rel="canonical"]').getAttribute("href");
    check(canonical === "/read/orbit/1.10/guide/install", `the canonical address is the newest release's (${canonical})${t}`);
    await checkAxe(page, `the read page with the switcher open${t}`);
    await shoot(page, `versions-switcher-${theme}`);

    // Following the pre-release's link lands on its nearest page, never a 404.
    await Promise.all([page.waitForURL(/2\.0-beta\/guide\/index$/), switcher.locator("li").first().locator("a").click()]);
    check((await page.locator(".version-banner").innerText()).includes("pre-release"), `a pre-release carries its banner${t}`);
    await checkAxe(page, `a pre-release page${t}`);

    // The banner of an end-of-life version goes to the newest release through "latest".
    await page.goto(base + "/read/orbit/1.0/guide/install");
    const banner = page.locator(".version-banner a");
    check((await banner.getAttribute("href")) === "/read/orbit/latest/guide/install", `the banner links the stable address${t}`);
    await Promise.all([page.waitForURL(/\/read\/orbit\/1\.10\/guide\/install$/), banner.click()]);
    check(true, `the stable address leads to the newest release${t}`);

    // Compare with …: the comparison page with changed words marked and the unchanged blocks folded.
    await page.goto(base + "/read/orbit/1.9/guide/install");
    const compare = page.locator("[data-compare-menu]");
    await compare.locator("summary").click();
    await Promise.all([page.waitForURL(/\/diff\/orbit\/1\.9\/1\.10\/guide\/install$/), compare.getByRole("link", { name: "1.10" }).click()]);
    const summary = await page.locator(".diff-summary").innerText();
    check(summary.startsWith("2 blocks differ"), `the comparison counts the changed blocks (${summary})${t}`);
    check((await page.locator(".diff-changed del").count()) > 0 && (await page.locator(".diff-changed ins").count()) > 0, `changed words are marked${t}`);
    check((await page.locator("details.diff-fold").count()) > 0, `unchanged runs are folded${t}`);
    await checkAxe(page, `the comparison page${t}`);
    await shoot(page, `versions-diff-${theme}`);

    await page.goto(base + "/diff/orbit/1.10/1.10/guide/install");
    check((await page.locator(".diff-summary").innerText()) === "No differences.", `a version compared with itself has no differences${t}`);

    // The changes page, reached from the home page's version list.
    await page.goto(base + "/");
    await Promise.all([page.waitForURL(/\/changes\/orbit\/1\.9\/1\.10$/), page.getByRole("link", { name: "Changes from 1.9" }).click()]);
    const heads = await page.locator(".changes-head").allInnerTexts();
    check(
      JSON.stringify(heads) === JSON.stringify(["Changed pages (1)", "Added pages (1)", "Removed pages (1)"]),
      `the changes page lists changed, added and removed pages ${JSON.stringify(heads)}${t}`,
    );
    await checkAxe(page, `the changes page${t}`);
    await shoot(page, `versions-changes-${theme}`);
    await context.close();
  }

  // The pages keep to the content security policy.
  const context = await newContext(browser);
  const page = watch(await context.newPage());
  await login(page, base);
  for (const target of ["/read/orbit/1.9/guide/install", "/diff/orbit/1.0/1.9/guide/install", "/changes/orbit/1.0/1.10"]) {
    await page.goto(base + target);
    const csp = await violations(page);
    check(csp.length === 0, `no CSP violations on ${target} ${JSON.stringify(csp)}`);
  }
  await context.close();
  check(scriptErrors.length === 0, "no script errors in the console " + JSON.stringify(scriptErrors));
}

finish(main());
