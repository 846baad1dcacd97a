// What the pages do for their readers beyond plain links: the theme switch, keyboard shortcuts
// and their help, copy buttons on code blocks, links to headings, the "On this page" marker,
// the book contents and search filters folded on phones, and the search page keeping the
// reader's place (paging, coming back from a hit).
(function () {
  "use strict";
  var root = document.documentElement;

  // ---- Toasts --------------------------------------------------------------------------------
  var svgNS = "http://www.w3.org/2000/svg";
  function toast(text) {
    var region = document.getElementById("toast-region");
    if (!region) return;
    var t = document.createElement("div");
    t.className = "toast info";
    var svg = document.createElementNS(svgNS, "svg");
    svg.setAttribute("width", "16");
    svg.setAttribute("height", "16");
    svg.setAttribute("viewBox", "0 0 24 24");
    svg.setAttribute("fill", "none");
    svg.setAttribute("aria-hidden", "true");
    svg.setAttribute("stroke-width", "2.5");
    var path = document.createElementNS(svgNS, "path");
    path.setAttribute("d", "M20 6 9 17l-5-5");
    svg.appendChild(path);
    t.appendChild(svg);
    t.appendChild(document.createTextNode(text));
    region.appendChild(t);
  }

  function copy(text, done) {
    if (!navigator.clipboard || !navigator.clipboard.writeText) {
      window.prompt("Copy this:", text);
      return;
    }
    navigator.clipboard.writeText(text).then(done, function () {
      window.prompt("Copy this:", text);
    });
  }

  // ---- Theme ---------------------------------------------------------------------------------
  var darkQuery = window.matchMedia ? window.matchMedia("(prefers-color-scheme: dark)") : null;
  function currentTheme() {
    var chosen = root.getAttribute("data-theme");
    if (chosen) return chosen;
    return darkQuery && darkQuery.matches ? "dark" : "light";
  }
  function showTheme() {
    var dark = currentTheme() === "dark";
    document.querySelectorAll("[data-theme-toggle]").forEach(function (b) {
      b.setAttribute("aria-pressed", dark ? "true" : "false");
    });
  }
  showTheme();
  if (darkQuery && darkQuery.addEventListener) darkQuery.addEventListener("change", showTheme);

  // ---- Folds (book contents, search filters) --------------------------------------------------
  function setFold(button, open) {
    var box = button.closest(button.getAttribute("data-fold"));
    if (!box) return;
    box.classList.toggle("open", open);
    button.setAttribute("aria-expanded", open ? "true" : "false");
    if (open) showActiveEntry();
  }

  // ---- Clicks --------------------------------------------------------------------------------
  var pagerClicked = false;
  document.addEventListener("click", function (event) {
    var t = event.target;
    if (!t || !t.closest) return;
    var el;
    if ((el = t.closest("[data-theme-toggle]"))) {
      var next = currentTheme() === "dark" ? "light" : "dark";
      root.setAttribute("data-theme", next);
      try {
        window.localStorage.setItem("tessary-theme", next);
      } catch (e) {
        // not remembered; the choice holds for this page
      }
      showTheme();
    } else if ((el = t.closest(".fold-toggle"))) {
      setFold(el, el.getAttribute("aria-expanded") !== "true");
    } else if ((el = t.closest(".code-copy"))) {
      var button = el;
      copy(codeText(button.parentNode.querySelector("pre")), function () {
        button.textContent = "Copied";
        toast("Code copied to the clipboard");
        setTimeout(function () {
          button.textContent = "Copy";
        }, 1500);
      });
    } else if ((el = t.closest(".heading-link"))) {
      var url = location.href.split("#")[0] + el.getAttribute("href");
      copy(url, function () {
        toast("Link to this section copied");
      });
    } else if ((el = t.closest("[data-print]"))) {
      window.print();
    } else if (t.closest("#search-results .pager a")) {
      pagerClicked = true;
    } else if ((el = t.closest("#search-results .hit h3 a"))) {
      try {
        window.sessionStorage.setItem(
          "tessary-last-hit",
          JSON.stringify({ page: location.pathname + location.search, href: el.getAttribute("href") })
        );
      } catch (e) {
        // nothing remembered
      }
    }
  });

  // ---- Code blocks: a copy button each --------------------------------------------------------
  // When the block marks its prompts (">>> ", "$ "), only the lines after a prompt are code and
  // are copied without it; line numbers are left out.
  function codeText(pre) {
    var clone = pre.cloneNode(true);
    clone.querySelectorAll(".linenos, .lineno, .ln").forEach(function (n) {
      n.remove();
    });
    var prompts = clone.querySelectorAll(".gp");
    if (prompts.length === 0) return clone.textContent.replace(/\n$/, "");
    clone.querySelectorAll(".go").forEach(function (n) {
      n.remove();
    });
    prompts.forEach(function (n) {
      n.textContent = "\u0000";
    });
    return clone.textContent
      .split("\n")
      .filter(function (line) {
        return line.charAt(0) === "\u0000";
      })
      .map(function (line) {
        return line.slice(1);
      })
      .join("\n");
  }
  document.querySelectorAll(".markdown-body pre").forEach(function (pre) {
    var box = document.createElement("div");
    box.className = "code-block";
    pre.parentNode.insertBefore(box, pre);
    box.appendChild(pre);
    var b = document.createElement("button");
    b.type = "button";
    b.className = "code-copy";
    b.setAttribute("aria-label", "Copy code");
    b.textContent = "Copy";
    box.appendChild(b);
  });

  // ---- Headings: a link to each --------------------------------------------------------------
  document
    .querySelectorAll(".markdown-body h1[id], .markdown-body h2[id], .markdown-body h3[id], " +
      ".markdown-body h4[id], .markdown-body h5[id], .markdown-body h6[id]")
    .forEach(function (h) {
      var a = document.createElement("a");
      a.className = "heading-link";
      a.href = "#" + h.id;
      a.setAttribute("aria-label", "Link to this section: " + h.textContent.trim());
      a.textContent = "#";
      h.appendChild(a);
    });

  // ---- The book contents: the current page in view ---------------------------------------------
  function showActiveEntry() {
    var active = document.querySelector(".sidebar .toc a.active");
    var box = active && active.closest(".window-body");
    if (!box || box.clientHeight === 0) return;
    var a = active.getBoundingClientRect();
    var b = box.getBoundingClientRect();
    if (a.top < b.top || a.bottom > b.bottom) {
      box.scrollTop += a.top - b.top - (box.clientHeight - a.height) / 3;
    }
  }
  showActiveEntry();

  // ---- On this page: the section being read ----------------------------------------------------
  var outline = document.querySelectorAll(".page-outline a");
  if (outline.length > 0) {
    var targets = [];
    outline.forEach(function (a) {
      var h = document.getElementById(decodeURIComponent(a.getAttribute("href").slice(1)));
      if (h) targets.push({ link: a, heading: h });
    });
    var marked = null;
    var pending = false;
    var markCurrent = function () {
      pending = false;
      var line = 120;
      var current = null;
      for (var i = 0; i < targets.length; i++) {
        if (targets[i].heading.getBoundingClientRect().top <= line) current = targets[i];
        else break;
      }
      if (!current && targets.length > 0) current = targets[0];
      if (current === marked) return;
      if (marked) marked.link.removeAttribute("aria-current");
      marked = current;
      if (marked) marked.link.setAttribute("aria-current", "location");
    };
    window.addEventListener("scroll", function () {
      if (!pending) {
        pending = true;
        window.requestAnimationFrame(markCurrent);
      }
    }, { passive: true });
    markCurrent();
  }

  // ---- Search: paging and coming back ------------------------------------------------------------
  document.addEventListener("htmx:afterSettle", function () {
    if (!pagerClicked) return;
    pagerClicked = false;
    var head = document.querySelector("#search-results .result-head");
    if (!head) return;
    head.scrollIntoView({ block: "start" });
    head.focus({ preventScroll: true });
  });

  (function returnToHit() {
    if (!document.getElementById("search-results")) return;
    var last = null;
    try {
      last = JSON.parse(window.sessionStorage.getItem("tessary-last-hit") || "null");
    } catch (e) {
      return;
    }
    if (!last || last.page !== location.pathname + location.search) return;
    var links = document.querySelectorAll("#search-results .hit h3 a");
    for (var i = 0; i < links.length; i++) {
      if (links[i].getAttribute("href") === last.href) {
        links[i].scrollIntoView({ block: "center" });
        links[i].focus({ preventScroll: true });
        return;
      }
    }
  })();

  // ---- Keyboard ------------------------------------------------------------------------------
  function typing(el) {
    return el && (el.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName));
  }
  function searchBox() {
    return document.querySelector("main input[type=search]");
  }
  function hitLinks() {
    return Array.prototype.slice.call(document.querySelectorAll("#search-results .hit h3 a"));
  }
  // The search box of the page, focused with its text selected, else the search page.
  function focusSearch() {
    var box = searchBox();
    if (box) {
      box.focus();
      box.select();
    } else {
      location.href = "/search";
    }
  }

  document.addEventListener("keydown", function (event) {
    if (event.defaultPrevented || event.altKey) return;
    var el = document.activeElement;
    var key = event.key;
    var box;
    if ((event.ctrlKey || event.metaKey) && (key === "k" || key === "K")) {
      event.preventDefault();
      focusSearch();
      return;
    }
    if (event.ctrlKey || event.metaKey) return;
    if (key === "Escape" && el && el.type === "search") {
      if (el.value !== "") {
        event.preventDefault();
        el.value = "";
        el.dispatchEvent(new Event("input", { bubbles: true }));
      } else {
        el.blur();
      }
      return;
    }
    var hits = hitLinks();
    var at = hits.indexOf(el);
    if ((key === "ArrowDown" || key === "ArrowUp") && hits.length > 0 && (at >= 0 || (el && el.type === "search" && key === "ArrowDown"))) {
      event.preventDefault();
      var next = key === "ArrowDown" ? at + 1 : at - 1;
      if (next < 0) {
        box = searchBox();
        if (box) box.focus();
        return;
      }
      if (next >= hits.length) next = hits.length - 1;
      hits[next].focus();
      hits[next].scrollIntoView({ block: "nearest" });
      return;
    }
    if (typing(el)) return;
    if (key === "/") {
      event.preventDefault();
      focusSearch();
    } else if (key === "?") {
      var help = document.getElementById("shortcuts");
      if (help && help.showModal && !help.open) {
        event.preventDefault();
        help.showModal();
      }
    }
  });
})();
