// The splash screen stays a plain gradient in this page; the script only marks that it ran,
// so the document keeps its classic-script slot.
(function () {
  var canvas = document.getElementById("splash-canvas");
  if (canvas) canvas.setAttribute("data-ready", "1");
})();
