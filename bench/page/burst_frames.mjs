// Frame intervals of the page in chromium with the play burst (150 particles) over two
// blurred backdrops, beside the same page with nothing moving as the reference of this run:
// p95 between crossfades (blurred and flat) and during a 1400 ms crossfade, and the frames the
// page asks for once the last particle is gone and while nothing animates (both must be 0).
//   node bench/page/burst_frames.mjs BUILD_DIR [--rounds N]
// (BUILD_DIR: the test build, e.g. build/test; it holds the page host and the browser tests'
// packages.)
import { benchSetup, installProbes, longest, minMedian, p95, sampleFrames, uptime } from "./frames.mjs";

const { rounds, harness } = await benchSetup();
const { livePublisher, serve, solidPng, startBrowser, startHost } = harness;

const ctx = {};
ctx.host = await startHost({ world: true });
ctx.chrome = await startBrowser(ctx.host);
const { screenWith } = livePublisher(ctx);
for (const [name, rgb] of [["a", [200, 60, 40]], ["b", [40, 80, 200]]]) {
  await serve(ctx.host, "dl.tarvelin.test", `/bench/${name}.png`, "image/png", solidPng(640, 400, rgb));
}

const burst = (page) => page.evaluate(() => window.dispatchEvent(new Event("play-started")));
// Counts the burst canvas's draws from here on and marks the end of its loop: a frame that
// clears the canvas and draws nothing (the particles run out; the sprite has loaded).
const countDraws = (page) =>
  page.evaluate(() => {
    const draw = CanvasRenderingContext2D.prototype.drawImage;
    const clear = CanvasRenderingContext2D.prototype.clearRect;
    window.__draws = 0;
    window.__ended = null;
    CanvasRenderingContext2D.prototype.drawImage = function (...args) {
      if (this.canvas.dataset.clickBurst !== undefined) window.__draws++;
      return draw.apply(this, args);
    };
    CanvasRenderingContext2D.prototype.clearRect = function (...args) {
      if (this.canvas.dataset.clickBurst !== undefined) {
        const seen = window.__draws;
        window.__ended = null;
        queueMicrotask(() => {
          if (window.__draws === seen) window.__ended = { draws: seen, requests: window.__probe.frameRequests };
        });
      }
      return clear.apply(this, args);
    };
  });
// The frames the page asks for over `ms`, once it has settled.
const requestsOver = (page, ms) =>
  page.evaluate(
    (span) =>
      new Promise((done) => {
        const before = window.__probe.frameRequests;
        setTimeout(() => done(window.__probe.frameRequests - before), span);
      }),
    ms,
  );

const results = { blurred: [], flat: [] };
const quiet = [];
for (let round = 0; round < rounds; round++) {
  // Nothing animates: no backdrops, no burst.
  {
    const page = await screenWith({}, { before: installProbes });
    quiet.push(await requestsOver(page, 2000));
    await page.context().close();
  }
  for (const blur of [true, false]) {
    const doc = {
      backdrops: [{ image: "https://dl.tarvelin.test/bench/a.png" }, { image: "https://dl.tarvelin.test/bench/b.png" }],
      settings: { backdrop_interval: 5 },
      features: { blur },
      decor: { click_burst: { enabled: true, count: 150 } },
    };
    const page = await screenWith(doc, { before: installProbes });
    await page.waitForFunction(() => document.querySelector("[data-backdrop][data-shown='true']"));
    const idle = await sampleFrames(page, 1500);
    // Between crossfades: right after a switch has finished (the rotation runs every 5 s).
    await page.waitForFunction(() => {
      const shown = document.querySelector("[data-backdrop][data-shown='true']");
      return shown && getComputedStyle(shown).opacity === "1";
    });
    await countDraws(page);
    await burst(page);
    const flying = await sampleFrames(page, 1200);
    // During a crossfade: wait for the next switch, then burst and measure its 1400 ms.
    const before = await page.$eval("[data-backdrop][data-shown='true']", (e) => e.dataset.backdrop);
    await page.waitForFunction((b) => document.querySelector("[data-backdrop][data-shown='true']")?.dataset.backdrop !== b, before, { timeout: 10_000 });
    await burst(page);
    const crossfade = await sampleFrames(page, 1400);
    // Once the particles are gone nothing is drawn and no frame is asked for.
    await page.waitForFunction(() => window.__ended !== null, undefined, { timeout: 120_000, polling: 100 });
    await page.evaluate(() => new Promise((r) => setTimeout(r, 1000)));
    const after = await page.evaluate(() => window.__probe.frameRequests - window.__ended.requests + (window.__draws - window.__ended.draws));
    results[blur ? "blurred" : "flat"].push({
      idle: p95(idle.intervals),
      burst: p95(flying.intervals),
      crossfade: p95(crossfade.intervals),
      longTask: longest([...flying.longTasks, ...crossfade.longTasks]),
      after,
    });
    await page.context().close();
  }
}
const row = (look, list) => ({
  look,
  "idle p95": minMedian(list.map((r) => r.idle)),
  "burst p95 (between crossfades)": minMedian(list.map((r) => r.burst)),
  "burst p95 (during a crossfade)": minMedian(list.map((r) => r.crossfade)),
  "longest task": minMedian(list.map((r) => r.longTask), 0),
  "frames asked or drawn in 1 s after the last particle": list.map((r) => r.after).join(","),
});
console.log(`burst over two backdrops, ${rounds} rounds, min / median ms (headless chromium, software compositing); ${uptime()}`);
console.table([row("blurred", results.blurred), row("flat", results.flat)]);
console.log(`frames the page asked for in 2 s with nothing animating: ${quiet.join(",")}`);
await ctx.chrome.close();
await ctx.host.stop();
