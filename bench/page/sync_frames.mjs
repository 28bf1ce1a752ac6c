// Frame intervals of the page in chromium while the play button's progress fill and shimmer
// run through a real launch: the double serves a build of many files and a Java runtime, the
// page presses play, and the back end's sync sends its progress events. Sampled from the
// press until the button leaves its loading look; also the long tasks meanwhile, the number
// of progress events the dock drew and the page's mutations outside the dock.
//   node bench/page/sync_frames.mjs BUILD_DIR [--rounds N] [--files N] [--bytes N] [--no-streamers]
// `--no-streamers` hides the sidebar's streamers: their live halos pulse inside the sidebar's
// blurred glass, which the compositor then filters again on every frame.
import { join } from "node:path";
import { benchSetup, installProbes, longest, minMedian, p95, percentile, startSampling, stopSampling, uptime } from "./frames.mjs";

const argv = process.argv.slice(2);
const option = (name, fallback) => {
  const at = argv.indexOf(name);
  if (at < 0) return fallback;
  const [value] = argv.splice(at, 2).slice(1);
  return Number(value);
};
const flag = (name) => {
  const at = argv.indexOf(name);
  if (at >= 0) argv.splice(at, 1);
  return at >= 0;
};
const noStreamers = flag("--no-streamers");
const files = option("--files", 3000);
const bytes = option("--bytes", 32768);
const { rounds, harness, build } = await benchSetup(argv);
const { livePublisher, startBrowser, startHost } = harness;
const { writeConfig } = await import(join(build, "tests/page/live_page.mjs"));

const ctx = {};
ctx.host = await startHost({ world: true });
ctx.chrome = await startBrowser(ctx.host);
await ctx.host.control("auth");
await ctx.host.control(`answer GET gate.tarvelin.test /api/v1/server 200 ${JSON.stringify({ state: "online", players: 1, max: 10, mode: "on", note: "", guard: true })}`);
await ctx.host.control(`launch-build ${files} ${bytes}`);
const { screenWith } = livePublisher(ctx);

const results = [];
for (let round = 0; round < rounds; round++) {
  // A fresh game folder each round, so every round downloads the whole build.
  writeConfig(ctx, { username: "Steve", game_dir: join(ctx.host.world.home, `game-${round}`) });
  const doc = noStreamers ? { layout: { sidebar_sections: { vtubers: false } } } : {};
  const page = await screenWith(doc, { before: installProbes });
  await page.waitForFunction(() => document.querySelector("[data-play]")?.dataset.state === "idle");
  await page.evaluate(() => {
    const s = (window.__dock = { progress: [], outside: 0 });
    new MutationObserver((records) => {
      for (const r of records) {
        const el = r.target.nodeType === 1 ? r.target : r.target.parentElement;
        if (!el?.closest("[data-dock]")) s.outside++;
        const fill = document.querySelector("[data-play] [data-progress]");
        if (fill && s.progress.at(-1) !== fill.dataset.progress) s.progress.push(fill.dataset.progress);
      }
    }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  await startSampling(page);
  await page.click("[data-play]");
  await page.waitForFunction(() => document.querySelector("[data-play]")?.dataset.state === "loading");
  await page.waitForFunction(() => document.querySelector("[data-play]")?.dataset.state !== "loading", undefined, { timeout: 300_000 });
  const frames = await stopSampling(page);
  const dock = await page.evaluate(() => window.__dock);
  const state = await page.evaluate(() => document.querySelector("[data-play]").dataset.state);
  const error = await page.locator("[data-dialog=error] [data-message]").textContent({ timeout: 1000 }).catch(() => "");
  results.push({ ...frames, dock, state, error });
  // The fake Java's game ends at once; the exit watch's "game-closed" frees the launch for
  // the next round.
  if (state === "launched") await page.waitForFunction(() => document.querySelector("[data-play]")?.dataset.state !== "launched", undefined, { timeout: 120_000 });
  await page.context().close();
}
console.log(`launch with a sync of ${files} files of ${bytes} bytes${noStreamers ? ", streamers hidden" : ""}, ${rounds} rounds, min / median (headless chromium, software compositing); ${uptime()}`);
console.table([
  { what: "loading look lasted (ms)", value: minMedian(results.map((r) => r.ms), 0) },
  { what: "frames sampled", value: minMedian(results.map((r) => r.intervals.length + 1), 0) },
  { what: "p50 frame interval (ms)", value: minMedian(results.map((r) => percentile(r.intervals, 0.5))) },
  { what: "p95 frame interval (ms)", value: minMedian(results.map((r) => p95(r.intervals))) },
  { what: "longest task (ms)", value: minMedian(results.map((r) => longest(r.longTasks)), 0) },
  { what: "long tasks > 50 ms", value: results.map((r) => r.longTasks.filter((l) => l > 50).length).join(",") },
  { what: "progress values drawn", value: results.map((r) => r.dock.progress.length).join(",") },
  { what: "mutations outside the dock", value: results.map((r) => r.dock.outside).join(",") },
]);
for (const r of results) console.log(`ended ${r.state}${r.error ? `: ${r.error.slice(0, 120)}` : ""}`);
await ctx.chrome.close();
await ctx.host.stop();
