// The settings side of the page in chromium, blurred and flat (`tl-flat`):
// - a verification from the settings panel that restores the double's 2,000-file build (the
//   game folder deleted first): the back end's progress events per second, the frame
//   intervals and the long tasks while the overlay runs;
// - the settings panel's opening: from the click to the first frame with the panel drawn and
//   to the first frame with its settings loaded, and whether its four reads were under way
//   together (each asked before any of them was answered);
// - news deck page turns: which properties move on the pages and on the dots, and the frame
//   intervals during a turn.
//   node bench/page/verify_frames.mjs BUILD_DIR [--rounds N]
import { rmSync } from "node:fs";
import { join } from "node:path";
import { benchSetup, installProbes, longest, minMedian, p95, sampleFrames, startSampling, stopSampling, uptime } from "./frames.mjs";

const { rounds, harness, build } = await benchSetup();
const { startBrowser, startHost } = harness;
const { closePage, pageWith, writeConfig } = await import(join(build, "tests/page/live_page.mjs"));

const ctx = {};
ctx.host = await startHost({ world: true });
ctx.chrome = await startBrowser(ctx.host);
const { files } = await ctx.host.query("build 1998");
const card = (id) => ({ id, kind: "wide", title: `Заголовок ${id}`, text: `Текст ${id}`, image: "", link: "", date: "2026-08-02", tag: "Новое" });
await ctx.host.control(`serve dl.tarvelin.test /news-v6.json 200 ${JSON.stringify({ version: 6, updated: "", updated_by: "", cards: ["a", "b", "c"].map(card) })}`);
const PANEL = '[data-dialog="SettingsPanel"]';
const OVERLAY = '[data-dialog="MaintenanceOverlay"]';
const game = join(ctx.host.world.home, "game-bench");

async function verifyRound(blur) {
  rmSync(game, { recursive: true, force: true });
  writeConfig(ctx, { game_dir: game });
  const page = await pageWith(ctx, { features: { blur } }, { before: installProbes });
  const opening = await openSettings(page);
  // The launcher's progress events as they arrive, heard through the bridge like the page.
  await page.evaluate(() => {
    const b = window.__TARVELIN__;
    const times = (window.__events = []);
    const handler = b.transformCallback(() => times.push(performance.now()));
    return b.invoke("plugin:event|listen", { event: "launch-status", target: { kind: "Any" }, handler });
  });
  await startSampling(page);
  await page.click(`${PANEL} [data-verify]`);
  await page.waitForSelector(`${OVERLAY} [data-result]`, { timeout: 600_000 });
  const frames = await stopSampling(page);
  const events = await page.evaluate(() => window.__events);
  const result = await page.textContent(`${OVERLAY} [data-result]`);
  await page.click(`${OVERLAY} [data-maintenance-ok]`);
  await closePage(page);
  const span = events.length > 1 ? (events.at(-1) - events[0]) / 1000 : NaN;
  return { ...frames, events: events.length, rate: (events.length - 1) / span, result, opening };
}

// The panel's reads: the commands asked when it opens (the home folder's join follows the
// home folder's answer, so it is not one of the four).
const PANEL_READS = ["whitelist_status", "get_config", "get_memory_info", "plugin:path|resolve_directory"];

// Clicks the settings item and times, in the page's clock, the first frame after the panel
// appeared and the first frame after its settings were loaded; notes when each of the panel's
// reads was asked and answered.
async function openSettings(page) {
  // One count over asks and answers, in the order the browser reports them.
  let tick = 0;
  const seen = [];
  const onRequest = (r) => {
    if (!r.url().endsWith("/__host/invoke")) return;
    const command = r.postDataJSON()?.command;
    if (!PANEL_READS.includes(command)) return;
    const entry = { command, asked: tick++, answered: Infinity };
    seen.push(entry);
    r.response().then(() => (entry.answered = tick++), () => {});
  };
  page.on("request", onRequest);
  await page.evaluate((panel) => {
    const t = (window.__opening = { click: 0, drawn: 0, loaded: 0 });
    const item = document.querySelector('[data-item="settings"]');
    item.addEventListener("click", () => (t.click = performance.now()), { capture: true, once: true });
    const frame = window.__rawFrame ?? window.requestAnimationFrame.bind(window);
    const watch = new MutationObserver(() => {
      const el = document.querySelector(`${panel} [data-settings]`);
      if (el && !t.drawn) frame(() => (t.drawn ||= performance.now()));
      if (el?.dataset.settings === "loaded" && !t.loaded) {
        frame(() => (t.loaded ||= performance.now()));
        watch.disconnect();
      }
    });
    watch.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-settings"] });
  }, PANEL);
  await page.click('[data-item="settings"]');
  await page.waitForSelector(`${PANEL} [data-settings="loaded"]`);
  await page.waitForFunction(() => window.__opening.loaded > 0);
  page.off("request", onRequest);
  const t = await page.evaluate(() => window.__opening);
  // Together: every read was asked before the first answer came back.
  const firstAnswer = Math.min(...seen.map((e) => e.answered));
  const together = seen.length === PANEL_READS.length && seen.every((e) => e.asked < firstAnswer);
  return { drawn: t.drawn - t.click, loaded: t.loaded - t.click, together, reads: seen.length };
}

async function deckRound(blur) {
  const page = await pageWith(ctx, { features: { blur }, timings: { news_slide_sec: 120 } }, { before: installProbes });
  await page.waitForSelector("[data-main] [data-news='deck'] [data-page]");
  const turns = [];
  const moved = { pages: new Set(), others: new Set() };
  for (let i = 0; i < 3; i++) {
    await page.click('[data-main] button[aria-label="Вперёд"]');
    const [frames, props] = await Promise.all([
      sampleFrames(page, 800),
      page.evaluate(() => {
        const deck = document.querySelector("[data-main] [data-news='deck']");
        return document.getAnimations()
          .filter((a) => deck.contains(a.effect?.target))
          .map((a) => [a.effect.target.hasAttribute("data-page") ? "pages" : "others", a.transitionProperty ?? a.animationName]);
      }),
    ]);
    for (const [where, p] of props) moved[where].add(p);
    turns.push(...frames.intervals);
  }
  await closePage(page);
  return { intervals: turns.sort((a, b) => a - b), moved };
}

const rows = [];
const moved = { pages: new Set(), others: new Set() };
const results = { verify: { true: [], false: [] }, deck: { true: [], false: [] } };
for (let round = 0; round < rounds; round++) {
  for (const blur of [true, false]) {
    const v = await verifyRound(blur);
    results.verify[blur].push(v);
    const deck = await deckRound(blur);
    // Each round as it ends, for runs cut short.
    console.error(`round ${round + 1} ${blur ? "blurred" : "flat"}: verify ${Math.round(v.ms)} ms, ${v.rate.toFixed(1)} events/s, p95 ${p95(v.intervals).toFixed(1)}, longest task ${longest(v.longTasks)}, panel drawn ${Math.round(v.opening.drawn)} / loaded ${Math.round(v.opening.loaded)} ms, reads together ${v.opening.together}; deck p95 ${p95(deck.intervals).toFixed(1)}`);
    results.deck[blur].push(deck);
    for (const k of ["pages", "others"]) for (const p of deck.moved[k]) moved[k].add(p);
  }
}
for (const blur of [true, false]) {
  const v = results.verify[blur];
  const d = results.deck[blur];
  rows.push({
    look: blur ? "blurred" : "flat",
    "verify ms": minMedian(v.map((r) => r.ms), 0),
    "events/s": minMedian(v.map((r) => r.rate)),
    "verify p95": minMedian(v.map((r) => p95(r.intervals))),
    "verify longest task": minMedian(v.map((r) => longest(r.longTasks)), 0),
    "tasks > 50 ms": v.map((r) => r.longTasks.filter((l) => l > 50).length).join(","),
    "deck turn p95": minMedian(d.map((r) => p95(r.intervals))),
    "panel drawn ms": minMedian(v.map((r) => r.opening.drawn), 0),
    "panel loaded ms": minMedian(v.map((r) => r.opening.loaded), 0),
    "reads together": v.map((r) => (r.opening.together ? "yes" : `no (${r.opening.reads})`)).join(","),
  });
}
console.log(`verification restoring ${files} files and deck page turns, ${rounds} rounds, min / median (headless chromium, software compositing); ${uptime()}`);
console.table(rows);
console.log(`deck turn: the pages animate ${[...moved.pages].join(", ")}; the dots ${[...moved.others].join(", ")}`);
console.log(`verify results: ${[...new Set([...results.verify.true, ...results.verify.false].map((r) => r.result.slice(0, 60)))].join(" | ")}`);
rmSync(game, { recursive: true, force: true });
await ctx.chrome.close();
await ctx.host.stop();
