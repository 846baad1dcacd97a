// The colour theme, set before the first paint: the reader's choice remembered in this browser
// ("light" or "dark"), else the system's preference, which the stylesheet follows by itself.
// Also marks the document as scripted ("js"), for the styles that need the scripts (contents
// folded behind a button on phones).
(function () {
  "use strict";
  var root = document.documentElement;
  root.classList.add("js");
  try {
    var theme = window.localStorage.getItem("tessary-theme");
    if (theme === "light" || theme === "dark") root.setAttribute("data-theme", theme);
  } catch (e) {
    // storage refused (private mode): the system's preference holds
  }
})();
