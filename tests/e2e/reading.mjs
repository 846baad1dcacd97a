// Browser tests of reading: pages as generators write them (Sphinx and DocBook HTML, Markdown,
// plain text; the small fixtures in fixtures/reading) at 1280 and 375 pixels in the light and
// the dark theme: content styling, heading anchors and their links, copy buttons, the book
// window and "On this page", the search page keeping the reader's place, keyboard use, the
// skip link, printing, the refusal of a person without a role, and axe-core on every kind of
// page in both themes. Screenshots go to $TESSARY_BINARY_DIR/e2e-screenshots (test artefacts).
//
//   TESSARY_SOURCE_DIR=. TESSARY_BINARY_DIR=build node tests/e2e/reading.mjs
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
  source,
  violations,
  watch,
  withServer,
} from "./support.mjs";

const kFiller = 70; // pages of the long book, so that its last page sits far down the contents
const kLedger = 45; // matching pages for the pager

// The fixtures plus generated filler: a book whose contents run long, and a product of 45
// similar pages for three result pages.
function makeDocs(dir) {
  const manual = path.join(dir, "manual", "1.0");
  fs.cpSync(path.join(source, "tests/e2e/fixtures/reading"), dir, { recursive: true });
  const toc = [
    ["sphinx", "Numbers and strings", 0],
    ["docbook", "8.1. Numeric Types", 1],
    ["builder", "Builder reference", 1],
    ["notes", "Release notes", 1],
  ];
  for (let i = 1; i <= kFiller; i++) {
    const n = String(i).padStart(2, "0");
    fs.writeFileSync(path.join(manual, `filler-${n}.md`), `# Chapter ${n}\n\nChapter ${n} of the manual.\n`);
    toc.push([`filler-${n}`, `Chapter ${n}`, 1]);
  }
  toc.push(["last", "The last page", 1]);
  fs.writeFileSync(path.join(manual, "last.md"), "# The last page\n\nThe end of the manual.\n");
  fs.writeFileSync(path.join(manual, "toc.json"), JSON.stringify(toc));
  const ledger = path.join(dir, "ledger", "1.0");
  fs.mkdirSync(ledger, { recursive: true });
  for (let i = 1; i <= kLedger; i++) {
    const n = String(i).padStart(2, "0");
    fs.writeFileSync(
      path.join(ledger, `period-${n}.md`),
      `# Brindlewick period ${n}\n\nThe brindlewick of period ${n} balances the accounts.\n`,
    );
  }
}

function main() {
  return withServer(
    {
      prefix: "tessary-e2e-reading-",
      prepare: (dataDir) => makeDocs(path.join(dataDir, "docs")),
      env: (dataDir) => ({ TESSARY_DOCS_DIR: path.join(dataDir, "docs") }),
    },
    run,
  );
}

const read = (slug) => "/read/manual/1.0/" + slug;

// The relative luminance of a computed CSS colour ("rgb(r, g, b)").
function luminance(css) {
  const [r, g, b] = css.match(/[\d.]+/g).slice(0, 3).map((v) => {
    const c = Number(v) / 255;
    return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

async function run(browser, base) {
  for (const theme of ["light", "dark"]) {
    const context = await newContext(browser, {
      colorScheme: theme,
      permissions: ["clipboard-read", "clipboard-write"],
    });
    const page = watch(await context.newPage());
    await login(page, base);
    await readingChecks(page, base, theme);
    await context.close();
  }
  await themeSwitch(browser, base);
  await searchChecks(browser, base);
  await keyboardChecks(browser, base);
  await printChecks(browser, base);
  await axeEverywhere(browser, base);
  check(scriptErrors.length === 0, "no script errors in the console " + JSON.stringify(scriptErrors));
}

async function readingChecks(page, base, theme) {
  const t = ` (${theme})`;
  const bg = await (async () => {
    await page.goto(base + read("sphinx"));
    return page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  })();
  check(theme === "dark" ? luminance(bg) < 0.05 : luminance(bg) > 0.8, `the page follows the system's ${theme} scheme (${bg})${t}`);

  // An HTML page whose content sits in sections: spaced blocks, boxes, definition lists and
  // highlighted code.
  const sphinx = await page.evaluate(() => {
    const cs = (sel) => getComputedStyle(document.querySelector(sel));
    const note = document.querySelector(".markdown-body .admonition.note");
    const body = document.querySelector(".markdown-body");
    return {
      pMargin: parseFloat(cs("h2#numbers + p").marginBottom),
      h2Top: parseFloat(cs("h2#numbers").marginTop),
      noteBorder: parseFloat(getComputedStyle(note).borderLeftWidth),
      noteBg: getComputedStyle(note).backgroundColor,
      bodyBg: getComputedStyle(body.closest(".content")).backgroundColor,
      noteTitleWeight: cs(".admonition.note .admonition-title").fontWeight,
      ddIndent: parseFloat(cs(".markdown-body dd").marginLeft),
      dtWeight: cs(".markdown-body dt").fontWeight,
      inlineCodeBg: cs(".admonition.note code").backgroundColor,
      pycon: document.querySelector(".highlight-python3 pre")?.className || "",
      promptColor: cs(".highlight-python3 .gp").color,
      textColor: cs(".highlight-python3 pre").color,
      goKeyword: document.querySelector(".highlight-go pre.chroma .k")?.textContent || "",
      headerlinks: document.querySelectorAll(".markdown-body .headerlink").length,
      pilcrows: (body.textContent.match(/¶/g) || []).length,
    };
  });
  check(sphinx.pMargin >= 12 && sphinx.h2Top >= 16, `paragraphs and headings inside sections are spaced ${JSON.stringify([sphinx.pMargin, sphinx.h2Top])}${t}`);
  check(sphinx.noteBorder >= 3 && sphinx.noteBg !== sphinx.bodyBg && Number(sphinx.noteTitleWeight) >= 700, `a note is a box with a bold title${t}`);
  check(sphinx.ddIndent >= 16 && Number(sphinx.dtWeight) >= 700, `definition lists indent their descriptions under bold terms${t}`);
  check(sphinx.inlineCodeBg !== "rgba(0, 0, 0, 0)", `inline code has a background${t}`);
  check(sphinx.pycon.includes("chroma") && sphinx.promptColor !== sphinx.textColor, `pre-highlighted Sphinx code keeps its colours${t}`);
  check(sphinx.goKeyword === "func", `a code block whose class names Go is highlighted${t}`);
  check(sphinx.headerlinks === 0 && sphinx.pilcrows === 0, `the generator's own ¶ links are gone${t}`);
  const titles = await page.evaluate(
    () =>
      [...document.querySelectorAll("article.content :is(h1, h2, h3)")].filter(
        (h) => h.firstChild && h.firstChild.textContent.trim() === "Numbers and strings",
      ).length,
  );
  check(titles === 1, `the page title appears once (${titles})${t}`);

  // Tables stay tables for assistive technology, inside a scrolling region.
  const tables = await page.locator(".markdown-body").getByRole("table").count();
  const wrapped = await page.locator(".markdown-body .table-scroll[role=region][tabindex='0'] > table").count();
  check(tables === 1 && wrapped === 1, `the table is a table inside a scroll region (${tables}, ${wrapped})${t}`);

  // Copy buttons: the code without its prompts and output, and a toast.
  await page.locator(".highlight-python3 pre").hover();
  await page.locator(".highlight-python3 .code-copy").click();
  await page.locator("#toast-region .toast").first().waitFor();
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  check(copied === "2 + 2\n(50 - 5*6) / 4", `the copy button copies the code without prompts or output ${JSON.stringify(copied)}${t}`);
  const toastBox = await page.locator("#toast-region .toast").first().boundingBox();
  const logout = await page.getByRole("button", { name: "Log out" }).boundingBox();
  const overlaps = toastBox && logout && !(toastBox.y > logout.y + logout.height || toastBox.y + toastBox.height < logout.y);
  check(!overlaps, `the toast does not cover the app bar${t}`);

  // Heading permalinks: shown on hover, they copy the section's address.
  const h2 = page.locator("h2#strings");
  await h2.hover();
  const link = h2.locator("a.heading-link");
  check((await link.getAttribute("href")) === "#strings", `the heading has a link to itself${t}`);
  check((await link.evaluate((a) => getComputedStyle(a).opacity)) === "1", `the heading link shows on hover${t}`);
  await link.click();
  await page.waitForFunction(() => location.hash === "#strings");
  const linkCopied = await page.evaluate(() => navigator.clipboard.readText());
  check(linkCopied === base + read("sphinx") + "#strings", `the heading link copies its address (${linkCopied})${t}`);
  await shoot(page, `read-sphinx-${theme}`);

  // DocBook: the section's id reaches its heading, which lands below the sticky bar.
  for (const width of [1280, 375]) {
    await page.setViewportSize({ width, height: width === 375 ? 800 : 900 });
    await page.goto(base + read("docbook") + "#DATATYPE-FLOAT");
    await page.waitForTimeout(150);
    const pos = await page.evaluate(() => ({
      heading: document.getElementById("DATATYPE-FLOAT").getBoundingClientRect().top,
      tag: document.getElementById("DATATYPE-FLOAT").tagName,
      bar: document.querySelector(".appbar").getBoundingClientRect().bottom,
      y: window.scrollY,
    }));
    check(pos.tag === "H3" && pos.y > 0 && pos.heading >= pos.bar, `at ${width}px the anchor lands below the app bar ${JSON.stringify(pos)}${t}`);
  }
  await page.setViewportSize({ width: 1280, height: 900 });
  check(parseFloat(await page.locator(".markdown-body div.note").evaluate((d) => getComputedStyle(d).borderLeftWidth)) >= 3, `a DocBook note is a box${t}`);
  await shoot(page, `read-docbook-${theme}`);

  // Markdown: GitHub heading ids make the page's own links work; callouts are boxes.
  await page.goto(base + read("builder"));
  const ids = await page.evaluate(() =>
    [...document.querySelectorAll(".markdown-body :is(h1,h2,h3)")].map((h) => h.id),
  );
  check(
    JSON.stringify(ids) ===
      JSON.stringify(["builder-reference", "usage", "parser-directives", "syntax", "dockerignore-file", "parser-directives-1"]),
    `Markdown headings carry GitHub's ids ${JSON.stringify(ids)}${t}`,
  );
  await page.locator(".markdown-body p a", { hasText: ".dockerignore file" }).click();
  await page.waitForFunction(() => location.hash === "#dockerignore-file");
  await page.waitForTimeout(150);
  const landed = await page.evaluate(() => ({
    top: document.getElementById("dockerignore-file").getBoundingClientRect().top,
    bar: document.querySelector(".appbar").getBoundingClientRect().bottom,
  }));
  check(landed.top >= landed.bar && landed.top < 300, `an in-page link of a Markdown page reaches its heading ${JSON.stringify(landed)}${t}`);
  check((await page.locator(".markdown-body .admonition.note .admonition-title").textContent()) === "Note", `a [!NOTE] quote is a note box${t}`);

  // On this page: beside the text at 1280, above it at 375; the section being read is marked.
  const outline = page.locator("nav.page-outline");
  check((await outline.locator("a").count()) === 5, `the long page lists its five sections${t}`);
  const beside = await page.evaluate(() => {
    const o = document.querySelector("nav.page-outline").getBoundingClientRect();
    const b = document.querySelector(".markdown-body").getBoundingClientRect();
    return o.left >= b.right;
  });
  check(beside, `at 1280px "On this page" is beside the text${t}`);
  await page.evaluate(() => document.getElementById("syntax").scrollIntoView());
  await page.waitForTimeout(200);
  check((await outline.locator("a[aria-current=location]").getAttribute("href")) === "#syntax", `"On this page" marks the section being read${t}`);
  await page.setViewportSize({ width: 375, height: 800 });
  await page.evaluate(() => window.scrollTo(0, 0));
  const above = await page.evaluate(() => {
    const o = document.querySelector("nav.page-outline").getBoundingClientRect();
    const b = document.querySelector(".markdown-body").getBoundingClientRect();
    return o.bottom <= b.top;
  });
  check(above, `at 375px "On this page" is above the text${t}`);
  await page.setViewportSize({ width: 1280, height: 900 });
  await shoot(page, `read-markdown-${theme}`);

  // The skip link reaches the text in one Tab.
  await page.goto(base + read("builder"));
  await page.keyboard.press("Tab");
  check((await page.evaluate(() => document.activeElement.className)) === "skip-link", `the first Tab reaches the skip link${t}`);
  await page.keyboard.press("Enter");
  check((await page.evaluate(() => document.activeElement.id)) === "page-text", `the skip link moves the focus to the text${t}`);

  // Plain text wraps at 375 px (shoot checks that nothing scrolls sideways).
  await page.goto(base + read("notes"));
  await shoot(page, `read-text-${theme}`);

  // The book window: the current page in view at 1280; folded behind one button at 375.
  await page.goto(base + read("last"));
  const inView = await page.evaluate(() => {
    const a = document.querySelector(".toc a.active").getBoundingClientRect();
    const box = document.querySelector(".sidebar .window-body").getBoundingClientRect();
    return a.top >= box.top && a.bottom <= box.bottom;
  });
  check(inView, `the current page's entry is scrolled into view in the contents${t}`);
  await page.setViewportSize({ width: 375, height: 800 });
  await page.goto(base + read("last"));
  const toggle = page.locator(".sidebar .fold-toggle");
  const folded = await page.evaluate(() => ({
    body: getComputedStyle(document.querySelector(".sidebar .window-body")).display,
    text: document.querySelector(".markdown-body").getBoundingClientRect().top,
  }));
  check(folded.body === "none" && folded.text < 400, `at 375px the contents are folded and the text starts at ${folded.text}px${t}`);
  check((await toggle.getAttribute("aria-expanded")) === "false", `the contents button says it is collapsed${t}`);
  const toggleInk = await toggle.evaluate((b) => [getComputedStyle(b).color, getComputedStyle(document.body).backgroundColor]);
  const ratio = (Math.max(luminance(toggleInk[0]), luminance(toggleInk[1])) + 0.05) / (Math.min(luminance(toggleInk[0]), luminance(toggleInk[1])) + 0.05);
  check(ratio >= 4.5, `the contents button is legible at 375px (${ratio.toFixed(1)}:1)${t}`);
  await toggle.click();
  const open = await page.evaluate(() => {
    const a = document.querySelector(".toc a.active").getBoundingClientRect();
    const box = document.querySelector(".sidebar .window-body").getBoundingClientRect();
    return { shown: box.height > 0, inView: a.top >= box.top && a.bottom <= box.bottom };
  });
  check(open.shown && open.inView && (await toggle.getAttribute("aria-expanded")) === "true", `the button unfolds the contents with the current page in view${t}`);
  await page.setViewportSize({ width: 1280, height: 900 });
  await shoot(page, `read-book-${theme}`);

  // Disabled buttons look disabled.
  const faded = await page.evaluate(() => {
    const b = document.createElement("button");
    b.className = "btn primary";
    b.disabled = true;
    document.querySelector("main").appendChild(b);
    return parseFloat(getComputedStyle(b).opacity);
  });
  check(faded < 0.7, `a disabled button is faded (${faded})${t}`);

  const csp = await violations(page);
  check(csp.length === 0, `no CSP violation on the read pages ${JSON.stringify(csp)}${t}`);
}

// The switch in the app bar overrides the system's scheme and is remembered.
async function themeSwitch(browser, base) {
  const context = await newContext(browser, { colorScheme: "light" });
  const page = watch(await context.newPage());
  await login(page, base);
  await page.goto(base + read("builder"));
  const toggle = page.locator("[data-theme-toggle]");
  check((await toggle.getAttribute("aria-pressed")) === "false", "the theme switch starts off under a light system");
  await toggle.click();
  const dark = async () => luminance(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)) < 0.05;
  check(await dark(), "the switch turns the page dark");
  await page.goto(base + "/search");
  check((await dark()) && (await page.locator("[data-theme-toggle]").getAttribute("aria-pressed")) === "true", "the choice is remembered on the next page");
  await page.locator("[data-theme-toggle]").click();
  check(!(await dark()), "the switch turns it light again");
  await context.close();
}

async function searchChecks(browser, base) {
  const context = await newContext(browser);
  const page = watch(await context.newPage());
  await login(page, base);

  // No autofocus with a query: the browser keeps the reader's place.
  await page.goto(base + "/search?q=brindlewick");
  check((await page.evaluate(() => document.activeElement.tagName)) === "BODY", "with a query the search box does not take the focus");
  await page.goto(base + "/search");
  // The browser applies autofocus after the load event, a moment later on a busy machine.
  const focused = await page.waitForFunction(() => document.activeElement?.name === "q", null, { timeout: 3000 }).then(() => true, () => false);
  check(focused, "without a query the search box has the focus");

  // "Next →" brings the reader to the top of the new results and focuses their head.
  await page.goto(base + "/search?q=brindlewick");
  await page.locator("#search-results nav.pager a", { hasText: "Next →" }).click();
  await page.waitForURL((u) => u.searchParams.get("page") === "2");
  await page.waitForFunction(() => document.querySelector("#search-results nav.pager .hint")?.textContent === "Page 2 of 3");
  await page.waitForTimeout(150);
  const after = await page.evaluate(() => ({
    focus: document.activeElement.classList.contains("result-head"),
    top: document.querySelector("#search-results .result-head").getBoundingClientRect().top,
  }));
  check(after.focus && after.top >= 0 && after.top < 200, `after "Next →" the new results' head is in view and focused ${JSON.stringify(after)}`);

  // Back from a hit low in the list returns to that hit.
  await page.goto(base + "/search?q=brindlewick");
  const low = page.locator("#search-results article.hit h3 a").nth(15);
  const href = await low.getAttribute("href");
  await low.click();
  await page.waitForURL(/\/read\//);
  await page.goBack();
  await page.waitForURL(/\/search\?q=brindlewick$/);
  await page.waitForTimeout(200);
  const back = await page.evaluate((h) => {
    const a = document.activeElement;
    const r = a.getBoundingClientRect();
    return { same: a.getAttribute && a.getAttribute("href") === h, visible: r.top >= 0 && r.bottom <= innerHeight, y: scrollY };
  }, href);
  check(back.same && back.visible && back.y > 0, `Back returns to the hit that was opened ${JSON.stringify(back)}`);

  // A page number past the end offers the last page.
  await page.goto(base + "/search?q=brindlewick&page=500");
  const prev = await page.locator("#search-results nav.pager a", { hasText: "← Previous" }).getAttribute("href");
  check(prev.includes("page=3"), `past the end "← Previous" leads to the last page (${prev})`);

  // On phones the hits come first and the filters fold away.
  await page.setViewportSize({ width: 375, height: 800 });
  await page.goto(base + "/search?q=brindlewick");
  const order = await page.evaluate(() => ({
    hit: document.querySelector("#search-results article.hit").getBoundingClientRect().top,
    facets: document.querySelector(".facets").getBoundingClientRect().top,
    lists: getComputedStyle(document.querySelector(".facets .fold-body")).display,
  }));
  check(order.hit < order.facets && order.lists === "none", `at 375px the hits come before the folded filters ${JSON.stringify(order)}`);
  await page.locator(".facets .fold-toggle").click();
  check(await page.locator(".facets .fold-body a").first().isVisible(), "the Filters button unfolds the facets");
  await shoot(page, "search-phone");
  await context.close();
}

async function keyboardChecks(browser, base) {
  const context = await newContext(browser);
  const page = watch(await context.newPage());
  await login(page, base);
  await page.goto(base + read("sphinx"));
  await page.keyboard.press("/");
  check((await page.evaluate(() => document.activeElement.type)) === "search", '"/" focuses the search box');
  await page.keyboard.type("numbers");
  await page.keyboard.press("Escape");
  check((await page.evaluate(() => document.activeElement.value)) === "", "Esc clears the search box");
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press("Control+k");
  check((await page.evaluate(() => document.activeElement.type)) === "search", "Ctrl+K focuses the search box");

  await page.goto(base + "/search?q=brindlewick");
  await page.locator("form.search-form input[type=search]").focus();
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  const second = await page.locator("#search-results article.hit h3 a").nth(1).getAttribute("href");
  check((await page.evaluate(() => document.activeElement.getAttribute("href"))) === second, "arrow keys move through the hits");
  await Promise.all([page.waitForURL(/\/read\/ledger\//), page.keyboard.press("Enter")]);
  check(page.url().endsWith(second), "Enter opens the hit");

  await page.keyboard.press("?");
  const help = page.locator("dialog#shortcuts");
  check(await help.isVisible(), '"?" opens the keyboard help');
  await shoot(page, "shortcuts");
  await page.keyboard.press("Escape");
  check(!(await help.isVisible()), "Esc closes the keyboard help");
  await context.close();
}

async function printChecks(browser, base) {
  const context = await newContext(browser);
  const page = watch(await context.newPage());
  await login(page, base);
  await page.goto(base + read("sphinx"));
  const printLink = page.locator(".sidebar a", { hasText: "Print this book" });
  check((await printLink.getAttribute("href")) === "/print/manual/1.0/main", "the read page links to the book's print view");

  // The read page on paper: text only, links followed by their address.
  await page.emulateMedia({ media: "print" });
  const paper = await page.evaluate(() => ({
    bar: getComputedStyle(document.querySelector(".appbar")).display,
    sidebar: getComputedStyle(document.querySelector(".sidebar")).display,
    form: getComputedStyle(document.querySelector("form.search-form")).display,
    url: getComputedStyle(document.querySelector(".markdown-body a[href^='https:']"), "::after").content,
  }));
  check(paper.bar === "none" && paper.sidebar === "none" && paper.form === "none", `printing leaves out the app bar, the sidebar and forms ${JSON.stringify(paper)}`);
  check(paper.url.includes("https://docs.python.org/3/"), `printed links show their address (${paper.url})`);
  await page.emulateMedia({ media: "screen" });

  await printLink.click();
  await page.waitForURL(/\/print\/manual\/1.0\/main$/);
  const total = kFiller + 5;
  const view = await page.evaluate(() => ({
    contents: document.querySelectorAll(".print-contents li").length,
    pages: [...document.querySelectorAll(".print-page")].map((s) => s.id),
    firstLink: document.querySelector(".print-contents a").getAttribute("href"),
    docbook: !!document.querySelector("#print-page-2 h3#DATATYPE-FLOAT"),
  }));
  check(view.contents === total && view.pages.length === total, `the print view has the contents and every page (${view.contents}, ${view.pages.length})`);
  check(view.firstLink === "#print-page-1" && view.pages[0] === "print-page-1" && view.docbook, "the pages follow the book's order");
  await page.emulateMedia({ media: "print" });
  const sheets = await page.evaluate(() => ({
    breakBefore: getComputedStyle(document.querySelector("#print-page-2")).breakBefore,
  }));
  check(sheets.breakBefore === "page", `each printed page starts a new sheet (${sheets.breakBefore})`);
  await page.emulateMedia({ media: "screen" });
  await shoot(page, "print-book");
  const pdf = await page.pdf({ format: "A4" });
  check(pdf.length > 10000, `the print view prints (${pdf.length} bytes of PDF)`);
  await context.close();
}

// axe-core on every kind of page, in both themes.
async function axeEverywhere(browser, base) {
  const checkAxe = axeChecker();
  for (const theme of ["light", "dark"]) {
    const context = await newContext(browser, { bypassCSP: true, colorScheme: theme });
    const page = await context.newPage();
    await page.goto(base + "/guest");
    await checkAxe(page, `the guest page (${theme})`);
    // Signed in without a role: a card that says so and leads back, not bare text.
    await page.goto(base + "/login");
    const nora = page.locator(".mock-user-row", { hasText: "Nora No-Role" });
    const [refused] = await Promise.all([page.waitForResponse((r) => r.url().endsWith("/login/mock")), nora.getByRole("button").click()]);
    check(refused.status() === 403, `a person without a role is refused (${refused.status()})`);
    await page.waitForLoadState();
    check(await page.getByRole("heading", { name: "No access" }).isVisible(), `the refusal is a page with a heading (${theme})`);
    check(await page.getByText("isn't a member of any recognized group").isVisible(), `the refusal says why (${theme})`);
    await checkAxe(page, `the no-access page (${theme})`);
    await Promise.all([page.waitForURL(base + "/login"), page.getByRole("link", { name: "Back to log in" }).click()]);
    check(await page.locator(".mock-user-row").count() > 0, `the way back leads to the login page (${theme})`);
    await login(page, base, "Ada Admin");
    for (const [name, target] of [
      ["the home page", "/"],
      ["the search page", "/search?q=numbers"],
      ["a Markdown page", read("builder")],
      ["an HTML page with boxes and tables", read("sphinx")],
      ["a DocBook page", read("docbook")],
      ["a plain-text page", read("notes")],
      ["the print view", "/print/manual/1.0/main"],
      ["the admin index", "/admin/index"],
      ["the guests page", "/admin/guests"],
      ["the profile", "/profile"],
    ]) {
      await page.goto(base + target);
      await checkAxe(page, `${name} (${theme})`);
      if (target === "/admin/index") {
        await page.setViewportSize({ width: 375, height: 800 });
        check(await page.locator(".scroll-hint").first().isVisible(), `at 375px the runs table says it scrolls sideways (${theme})`);
        await page.setViewportSize({ width: 1280, height: 900 });
        check(!(await page.locator(".scroll-hint").first().isVisible()), `at 1280px the scroll hint is hidden (${theme})`);
      }
      if (theme === "dark" && ["/", "/admin/index", "/admin/guests", "/profile"].includes(target)) {
        await shoot(page, "dark-" + (target === "/" ? "home" : target.slice(1).replaceAll("/", "-")));
      }
    }
    await context.close();
  }
}

finish(main());
