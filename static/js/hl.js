// The read page's search marks: the match bar's buttons step through them (wrapping at both
// ends), the current one is outlined and scrolled into view, and the bar shows its position. At
// load the first mark inside a heading is current, or the first mark.
(function () {
  "use strict";
  var marks = Array.prototype.slice.call(document.querySelectorAll("mark.hl"));
  var n = marks.length;
  if (n === 0) return;
  var reduced = window.matchMedia && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
  var position = document.querySelector("[data-hl-position]");
  var current = -1;
  function go(i) {
    if (current >= 0) marks[current].classList.remove("hl-current");
    current = ((i % n) + n) % n;
    var mark = marks[current];
    mark.classList.add("hl-current");
    mark.scrollIntoView({ block: "center", behavior: reduced ? "auto" : "smooth" });
    if (position) position.textContent = current + 1 + " of " + n;
  }
  var start = 0;
  for (var i = 0; i < n; i++) {
    if (marks[i].closest("h1, h2, h3, h4, h5, h6")) {
      start = i;
      break;
    }
  }
  go(start);
  var prev = document.querySelector("[data-hl-prev]");
  var next = document.querySelector("[data-hl-next]");
  if (prev) prev.addEventListener("click", function () { go(current - 1); });
  if (next) next.addEventListener("click", function () { go(current + 1); });
})();
