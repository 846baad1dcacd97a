// Buttons with data-copy-text copy that text to the clipboard and say "Copied" for a moment;
// without a usable clipboard the text is offered in a prompt.
(function () {
  "use strict";
  function offer(text) {
    window.prompt("Copy this link:", text);
  }
  document.addEventListener("click", function (event) {
    var target = event.target;
    var button = target && target.closest ? target.closest("[data-copy-text]") : null;
    if (!button) return;
    var text = button.getAttribute("data-copy-text");
    if (!navigator.clipboard || !navigator.clipboard.writeText) {
      offer(text);
      return;
    }
    navigator.clipboard.writeText(text).then(
      function () {
        if (button.dataset.copyLabel === undefined) button.dataset.copyLabel = button.textContent;
        button.textContent = "Copied";
        setTimeout(function () {
          button.textContent = button.dataset.copyLabel;
        }, 1500);
      },
      function () {
        offer(text);
      }
    );
  });
})();
