// Frame intervals of the page in chromium with the play burst (150 particles) over two
// blurred backdrops, beside the same page with nothing moving as the reference of this run:
// p95 between crossfades (blurred and flat) and during a 1400 ms crossfade, and whether the
// page asks for frames once the last particle is gone.
//   node bench/page/burst_frames.mjs BUILD_DIR
// (BUILD_DIR: the test build, e.g. build/test; it holds the page host and the browser tests'
// packages.)
import { join, resolve } from "node:path";

const build = resolve(process.argv[2] ?? "build/test");
process.env.TARVELIN_PAGE_HOST ??= join(build, "tests/page/tarvelin_page_host");
process.env.TARVELIN_PAGE_BRIDGE ??= resolve(build, "../../tests/support/page_host_bridge.js");
const { livePublisher, openPage, serve, solidPng, startBrowser, startHost } = await import(join(build, "tests/page/harness.mjs"));

const ctx = {};
ctx.host = await startHost({ world: true });
ctx.chrome = await startBrowser(ctx.host);
const { screenWith } = livePublisher(ctx);
for (const [name, rgb] of [["a", [200, 60, 40]], ["b", [40, 80, 200]]]) {
  await serve(ctx.host, "dl.tarvelin.test", `/bench/${name}.png`, "image/png", solidPng(640, 400, rgb));
}

// Frame intervals over `ms` from rAF timestamps, as sorted milliseconds.
const intervals = (page, ms) =>
  page.evaluate(
    (span) =>
      new Promise((done) => {
        const stamps = [];
        const end = performance.now() + span;
        const step = (t) => {
          stamps.push(t);
          if (t < end) requestAnimationFrame(step);
          else done(stamps.slice(1).map((s, i) => s - stamps[i]).sort((x, y) => x - y));
        };
        requestAnimationFrame(step);
      }),
    ms,
  );
const p95 = (list) => list[Math.min(list.length - 1, Math.floor(list.length * 0.95))].toFixed(1);
const burst = (page) => page.evaluate(() => window.dispatchEvent(new Event("play-started")));
// Counts the burst canvas's draws from here on.
const countDraws = (page) =>
  page.evaluate(() => {
    const draw = CanvasRenderingContext2D.prototype.drawImage;
    window.__draws = 0;
    CanvasRenderingContext2D.prototype.drawImage = function (...args) {
      if (this.canvas.dataset.clickBurst !== undefined) window.__draws++;
      return draw.apply(this, args);
    };
  });

const rows = [];
for (const blur of [true, false]) {
  const doc = {
    backdrops: [{ image: "https://dl.tarvelin.test/bench/a.png" }, { image: "https://dl.tarvelin.test/bench/b.png" }],
    settings: { backdrop_interval: 5 },
    features: { blur },
    decor: { click_burst: { enabled: true, count: 150 } },
  };
  const page = await screenWith(doc);
  await page.waitForFunction(() => document.querySelector("[data-backdrop][data-shown='true']"));
  const idle = await intervals(page, 1500);
  // Between crossfades: right after a switch has finished (the rotation runs every 5 s).
  await page.waitForFunction(() => {
    const shown = document.querySelector("[data-backdrop][data-shown='true']");
    return shown && getComputedStyle(shown).opacity === "1";
  });
  await countDraws(page);
  await burst(page);
  const flying = await intervals(page, 1200);
  // During a crossfade: wait for the next switch, then burst and measure its 1400 ms.
  const before = await page.$eval("[data-backdrop][data-shown='true']", (e) => e.dataset.backdrop);
  await page.waitForFunction((b) => document.querySelector("[data-backdrop][data-shown='true']")?.dataset.backdrop !== b, before, { timeout: 10_000 });
  await burst(page);
  const crossfade = await intervals(page, 1400);
  // Once the particles are gone no frame is drawn.
  await page.waitForFunction(() => {
    const seen = window.__draws;
    return new Promise((done) => setTimeout(() => done(window.__draws === seen), 500));
  }, undefined, { timeout: 30_000 });
  const after = await page.evaluate(() => window.__draws);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 1000)));
  const still = (await page.evaluate(() => window.__draws)) === after;
  rows.push({ look: blur ? "blurred" : "flat", idle: p95(idle), burst: p95(flying), crossfade: p95(crossfade), "draws stop": still });
  await page.context().close();
}
console.table(rows);
await ctx.chrome.close();
await ctx.host.stop();
