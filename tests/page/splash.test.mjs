// The splash screen's sprites as the live document sets them: a spy on the canvas counts the
// sprites drawn per frame while the page script is held back, so the splash stays up.
import { test } from "node:test";
import assert from "node:assert/strict";
import { decodePng, eventually, openPage, useHostAndBrowser } from "./harness.mjs";

const ctx = useHostAndBrowser({ world: true });
let revision = 1;

// Counts drawImage calls between clearRect calls (one frame each) and the pictures drawn,
// and notes when the splash script's get_live call has been answered. With `hold`, the
// splash's 400 ms deadline waits for that answer: the cases that look at what a document
// does must not lose to a machine so busy that the answer comes late.
function spy(hold) {
  window.__splash = { frames: [], pictures: new Set(), answered: false };
  const proto = CanvasRenderingContext2D.prototype;
  const clear = proto.clearRect;
  const draw = proto.drawImage;
  proto.clearRect = function (...a) {
    window.__splash.frames.push(0);
    return clear.apply(this, a);
  };
  proto.drawImage = function (img, ...a) {
    const f = window.__splash.frames;
    f[f.length - 1]++;
    window.__splash.pictures.add(new URL(img.src).pathname + (img.src.startsWith("https:") ? " https" : ""));
    return draw.call(this, img, ...a);
  };
  const fetch0 = window.fetch;
  window.fetch = async function (url, init) {
    const r = await fetch0.call(this, url, init);
    if (String(url).includes("/__host/invoke") && init?.body?.includes('"get_live"')) {
      // The body read beside the bridge's own: both resolve in the same turn, so the bridge
      // has handed the document on by the time this marks it answered.
      r.clone()
        .text()
        .finally(() => (window.__splash.answered = true));
    }
    return r;
  };
  if (hold) {
    const timeout0 = window.setTimeout;
    window.setTimeout = function (fn, ms, ...rest) {
      if (ms !== 400 || typeof fn !== "function") return timeout0.call(window, fn, ms, ...rest);
      const deadline = () => (window.__splash.answered ? timeout0.call(window, fn, 0) : timeout0.call(window, deadline, 10));
      return timeout0.call(window, deadline, ms);
    };
  }
}

// The live document with `splash` published and taken into the launcher's cache.
async function publishSplash(splash) {
  // The launcher keeps a document only when it carries texts or settings.
  await ctx.host.control(`live ${JSON.stringify({ revision: revision++, ui: { "sidebar.title": "splash" }, decor: { splash } })}`);
  const warm = await openPage(ctx.chrome.browser, ctx.host);
  await warm.evaluate(() => window.__TARVELIN__.invoke("refresh_live"));
  await eventually(() => warm.callsPending === 0, "the warm page's calls answered");
  await warm.context().close();
}

// `splash` published, then a fresh splash screen; answers the most sprites drawn in one frame
// and the pictures.
async function splashWith(splash, { drawn = false, frames = 20 } = {}) {
  await publishSplash(splash);
  const page = await openPage(ctx.chrome.browser, ctx.host, {
    before: async (p) => {
      await p.addInitScript(spy, drawn);
      // The page script never arrives: the splash screen stays.
      await p.route("**/assets/*.js", () => {});
    },
    waitUntil: "commit",
  });
  try {
    // Decided: the answer came, or the 400 ms are over; then some frames run (or none).
    await page.waitForFunction(() => window.__splash.answered || performance.now() > 450);
    await page.waitForFunction(() => performance.now() > 500);
    await page.evaluate(
      (n) =>
        new Promise((resolve) => {
          let left = n;
          const step = () => (--left > 0 ? requestAnimationFrame(step) : resolve());
          requestAnimationFrame(step);
        }),
      frames,
    );
    if (drawn) {
      await page.waitForFunction((n) => window.__splash.frames.filter((f) => f > 0).length >= n, frames);
    }
    return await page.evaluate(() => ({ most: Math.max(0, ...window.__splash.frames), pictures: [...window.__splash.pictures] }));
  } finally {
    await page.context().close();
  }
}

test("the count of sprites: default, rounding and the cap", async () => {
  const cases = [
    [undefined, 26],
    ["abc", 26],
    [0, 26],
    [-3, 26],
    ["12", 12],
    [2.5, 3],
    [200, 80],
  ];
  for (const [count, want] of cases) {
    const got = await splashWith({ enabled: true, count }, { drawn: true });
    assert.equal(got.most, want, `count ${JSON.stringify(count)}`);
    assert.deepEqual(got.pictures, ["/images/decor/pumpkin.png"]);
  }
  // 0.2 is above 0, so the default does not apply, and it rounds to 0.
  assert.equal((await splashWith({ enabled: true, count: 0.2 })).most, 0);
});

test("sprites only when enabled is exactly true, in time, and with an https picture", async () => {
  for (const enabled of ["true", 1]) assert.equal((await splashWith({ enabled, count: 5 })).most, 0, JSON.stringify(enabled));
  const http = await splashWith({ enabled: true, count: 4, sprite: `http://avatars.test/x.png` }, { drawn: true });
  assert.deepEqual(http.pictures, ["/images/decor/pumpkin.png"]);
  await ctx.host.control("delay get_live 450");
  try {
    assert.equal((await splashWith({ enabled: true, count: 5 })).most, 0);
  } finally {
    await ctx.host.control("clear get_live");
  }
});

test("the splash screen is the radial gradient from the document alone", async () => {
  // No sprites, so none can lie on a pixel looked at, however late the picture is taken.
  await publishSplash({ enabled: false });
  const page = await openPage(ctx.chrome.browser, ctx.host, { before: (p) => p.route("**/assets/*.js", () => {}), waitUntil: "commit" });
  try {
    await page.waitForSelector("#splash-canvas");
    const shot = decodePng(await page.screenshot());
    const near = (got, want) => got.every((v, i) => Math.abs(v - want[i]) <= 3);
    assert.ok(near(shot.pixel(450, 300), [0x12, 0x16, 0x24]), `centre ${shot.pixel(450, 300)}`);
    assert.ok(near(shot.pixel(0, 0), [0x08, 0x09, 0x0d]), `corner ${shot.pixel(0, 0)}`);
    const mid = shot.pixel(225, 150);
    assert.ok(mid[2] < 0x24 && mid[2] > 0x0d, `between ${mid}`);
  } finally {
    await page.context().close();
  }
});

// The page's style sheet held back by the browser's router until `release`; `abort` fails it.
async function pageWithHeldStyleSheet({ abort = false } = {}) {
  let release;
  const held = new Promise((r) => (release = r));
  const page = await openPage(ctx.chrome.browser, ctx.host, {
    before: async (p) => {
      await p.addInitScript(() => {
        // The root token's value when the main screen first appears, and the end of the
        // document's scripts (DOMContentLoaded follows the page's module script).
        window.__start = { screenRadius: undefined, scriptsDone: false };
        document.addEventListener("DOMContentLoaded", () => (window.__start.scriptsDone = true));
        new MutationObserver(() => {
          if (window.__start.screenRadius === undefined && document.querySelector("[data-screen]")) {
            window.__start.screenRadius = getComputedStyle(document.documentElement).getPropertyValue("--radius-lg").trim();
          }
        }).observe(document, { subtree: true, childList: true });
      });
      await p.route("**/assets/*.css", async (route) => {
        await held;
        await (abort ? route.abort() : route.continue());
      });
    },
    waitUntil: "commit",
  });
  return { page, release };
}

test("the splash is painted while the style sheet is on its way; the main screen comes with it", async () => {
  const { page, release } = await pageWithHeldStyleSheet();
  try {
    await page.waitForFunction(() => performance.getEntriesByType("paint").some((e) => e.name === "first-paint"));
    await page.waitForFunction(() => window.__start.scriptsDone);
    assert.ok(await page.evaluate(() => document.getElementById("splash-container") !== null), "the page rendered without its style sheet");
    release();
    await page.waitForSelector("[data-screen]");
    assert.equal(await page.evaluate(() => window.__start.screenRadius), "16px");
  } finally {
    release();
    await page.context().close();
  }
});

test("a style sheet that fails to load does not keep the splash up", async () => {
  const { page, release } = await pageWithHeldStyleSheet({ abort: true });
  try {
    await page.waitForFunction(() => window.__start.scriptsDone);
    release();
    await page.waitForSelector("[data-screen]");
  } finally {
    release();
    await page.context().close();
  }
});
