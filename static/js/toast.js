// Toasts leave by themselves: three seconds after one is added to the toast region it fades out
// and is removed when its animation ends.
(function () {
  "use strict";
  var region = document.getElementById("toast-region");
  if (!region) return;
  function dismissLater(toast) {
    setTimeout(function () {
      toast.classList.add("toast-leaving");
      toast.addEventListener(
        "animationend",
        function () {
          toast.remove();
        },
        { once: true }
      );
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
