// The splash screen's sprites: read once from the live document's "decor.splash" (or after
// 400 ms, none), then thrown across the canvas until the page replaces the splash screen.
(function () {
  var canvas = document.getElementById("splash-canvas");
  if (!canvas) return;
  var ctx = canvas.getContext("2d");
  if (!ctx) return;
  function fit() {
    canvas.width = window.innerWidth;
    canvas.height = window.innerHeight;
  }
  fit();
  window.addEventListener("resize", fit);

  var SPRITES = { pumpkin: "/images/decor/pumpkin.png" };
  var G = 0.05;
  var decided = false;

  function spriteAddress(value) {
    if (typeof value !== "string") return SPRITES.pumpkin;
    if (Object.prototype.hasOwnProperty.call(SPRITES, value)) return SPRITES[value];
    if (value.indexOf("https://") === 0) return value;
    return SPRITES.pumpkin;
  }

  function decide(settings) {
    if (decided) return;
    decided = true;
    start(settings);
  }

  function start(settings) {
    if (!settings || typeof settings !== "object" || settings.enabled !== true) return;
    var n = Number(settings.count);
    if (!isFinite(n) || !(n > 0)) n = 26;
    var count = Math.min(80, Math.round(n));
    var picture = new Image();
    picture.src = spriteAddress(settings.sprite);

    function sprite(seeded) {
      var w = canvas.width, h = canvas.height;
      var vx0 = (Math.random() - 0.5) * 3.4;
      var vMax = Math.sqrt(2 * G * h * 0.92);
      var vy0 = -vMax * (0.55 + Math.random() * 0.45);
      var flight = (2 * -vy0) / G;
      var age = seeded ? Math.random() * flight : 0;
      return {
        x: w * (0.1 + Math.random() * 0.8) + vx0 * age,
        y: h + 30 + vy0 * age + 0.5 * G * age * age,
        size: 24 + Math.random() * 20,
        vx: vx0,
        vy: vy0 + G * age,
        rot: (Math.random() - 0.5) * 0.8,
        spin: (Math.random() - 0.5) * 0.04,
        alpha: 0.5 + Math.random() * 0.45,
      };
    }

    var sprites = [];
    for (var i = 0; i < count; i++) sprites.push(sprite(true));

    function frame() {
      if (!canvas.isConnected) return;
      var w = canvas.width, h = canvas.height;
      ctx.clearRect(0, 0, w, h);
      var ready = picture.complete && picture.naturalWidth > 0;
      for (var i = 0; i < sprites.length; i++) {
        var s = sprites[i];
        s.vy += G;
        s.x += s.vx;
        s.y += s.vy;
        s.rot += s.spin;
        if ((s.vy > 0 && s.y - s.size > h) || s.x < -120 || s.x > w + 120) {
          sprites[i] = sprite(false);
          continue;
        }
        if (!ready) continue;
        ctx.save();
        ctx.globalAlpha = s.alpha;
        ctx.imageSmoothingEnabled = false;
        ctx.translate(s.x, s.y);
        ctx.rotate(s.rot);
        ctx.drawImage(picture, -s.size / 2, -s.size / 2, s.size, s.size);
        ctx.restore();
      }
      requestAnimationFrame(frame);
    }
    frame();
  }

  setTimeout(function () {
    decide(null);
  }, 400);
  var bridge = window.__TARVELIN__;
  if (!bridge || typeof bridge.invoke !== "function") {
    decide(null);
    return;
  }
  try {
    bridge.invoke("get_live", {}).then(
      function (doc) {
        var decor = doc && typeof doc === "object" ? doc.decor : null;
        decide(decor && typeof decor === "object" && !Array.isArray(decor) ? decor.splash : null);
      },
      function () {
        decide(null);
      },
    );
  } catch (e) {
    decide(null);
  }
})();
