// Toasts leave by themselves: three seconds after one is added to the toast region it fades out
// and is removed when its animation ends, or a little later when no animation runs (reduced
// motion turns it off, and then "animationend" never comes).
(function () {
  "use strict";
  var region = document.getElementById("toast-region");
  if (!region) return;
  function dismissLater(toast) {
    setTimeout(function () {
      toast.classList.add("toast-leaving");
      function remove() {
        toast.remove();
      }
      toast.addEventListener("animationend", remove, { once: true });
      setTimeout(remove, 400);
    }, 3000);
  }
  new MutationObserver(function (mutations) {
    mutations.forEach(function (m) {
      m.addedNodes.forEach(function (node) {
        if (node.nodeType === 1 && node.classList.contains("toast")) dismissLater(node);
      });
    });
  }).observe(region, { childList: true });
})();
