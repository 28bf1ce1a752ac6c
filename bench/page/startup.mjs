// The page's start in chromium against the page host and the double, each round in a fresh
// browser context (nothing cached): the first paint and whether it showed the splash screen
// (the root still holding it), when the page script and style sheet had arrived, when the
// main screen was drawn, and when the first calls (live document, version, settings, news
// editor check, top players) had been answered — all from the start of the navigation; then,
// until 5 s after it, the cumulative layout shift (and the part of it once those calls were
// answered) and the long tasks of that idle time.
//   node bench/page/startup.mjs BUILD_DIR [--rounds N]
import { benchSetup, minMedian, uptime } from "./frames.mjs";

const { rounds, harness } = await benchSetup();
const { livePublisher, startBrowser, startHost } = harness;

const ctx = {};
ctx.host = await startHost({ world: true });
ctx.chrome = await startBrowser(ctx.host);
const { screenWith } = livePublisher(ctx);
// One page drawn on a published document, so the rounds start from a warm back end.
await (await screenWith({})).context().close();

const FIRST = ["get_live", "plugin:app|version", "get_config", "is_news_editor", "fetch_top"];

// Before the page's scripts: when the root lost the splash screen and when the main screen
// appeared, and every call's command, start and end.
function probes() {
  const at = (window.__start = { calls: [], shift: 0, idleShift: 0, idleFrom: Infinity, idleLongTasks: [] });
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      if (e.hadRecentInput || e.startTime > 5000) continue;
      at.shift += e.value;
      if (e.startTime > at.idleFrom) at.idleShift += e.value;
    }
  }).observe({ type: "layout-shift", buffered: true });
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) if (e.startTime > at.idleFrom) at.idleLongTasks.push(Math.round(e.duration));
  }).observe({ type: "longtask", buffered: true });
  new MutationObserver(() => {
    if (at.splashGone === undefined && document.getElementById("root") && !document.getElementById("splash-container")) at.splashGone = performance.now();
    if (at.screen === undefined && document.querySelector("[data-screen]")) at.screen = performance.now();
  }).observe(document, { subtree: true, childList: true });
  const fetchRaw = window.fetch.bind(window);
  window.fetch = (input, init) => {
    const url = typeof input === "string" ? input : input.url;
    if (!url.endsWith("/__host/invoke")) return fetchRaw(input, init);
    const call = { command: JSON.parse(init.body).command, start: performance.now(), end: undefined };
    at.calls.push(call);
    return fetchRaw(input, init).then((r) => {
      r.clone().text().then(() => (call.end = performance.now()));
      return r;
    });
  };
}

const rows = [];
for (let round = 0; round < rounds; round++) {
  const context = await ctx.chrome.browser.newContext({ viewport: { width: 900, height: 600 } });
  const page = await context.newPage();
  await page.addInitScript(probes);
  await page.goto(ctx.host.origin + "/", { waitUntil: "load" });
  await page.waitForFunction(
    (first) => {
      const at = window.__start;
      return at.screen !== undefined && first.every((c) => at.calls.some((k) => k.command === c && k.end !== undefined));
    },
    FIRST,
    { timeout: 60_000 },
  );
  await page.evaluate(() => (window.__start.idleFrom = performance.now()));
  await page.waitForFunction(() => performance.now() > 5000, null, { timeout: 15_000 });
  const r = await page.evaluate((first) => {
    const paint = Object.fromEntries(performance.getEntriesByType("paint").map((p) => [p.name, p.startTime]));
    const asset = (ext) => performance.getEntriesByType("resource").find((e) => e.name.includes("/assets/") && e.name.endsWith(ext))?.responseEnd;
    const at = window.__start;
    const answered = Math.max(...first.map((c) => Math.min(...at.calls.filter((k) => k.command === c && k.end !== undefined).map((k) => k.end))));
    return {
      firstPaint: paint["first-paint"],
      splashGone: at.splashGone,
      script: asset(".js"),
      style: asset(".css"),
      screen: at.screen,
      answered,
      shift: at.shift,
      idleShift: at.idleShift,
      idleLongTasks: at.idleLongTasks,
    };
  }, FIRST);
  rows.push(r);
  await context.close();
}
console.log(`page start, ${rounds} rounds, min / median ms from navigation (headless chromium, software compositing); ${uptime()}`);
console.table([
  { what: "first paint", ms: minMedian(rows.map((r) => r.firstPaint)) },
  { what: "page style sheet arrived", ms: minMedian(rows.map((r) => r.style)) },
  { what: "page script arrived", ms: minMedian(rows.map((r) => r.script)) },
  { what: "splash replaced by the first render", ms: minMedian(rows.map((r) => r.splashGone)) },
  { what: "main screen drawn", ms: minMedian(rows.map((r) => r.screen)) },
  { what: "first calls answered", ms: minMedian(rows.map((r) => r.answered)) },
  { what: "interactive (both)", ms: minMedian(rows.map((r) => Math.max(r.screen, r.answered))) },
]);
console.log(`first paint showed the splash (before the first render) in ${rows.filter((r) => r.firstPaint < r.splashGone).length} of ${rows.length} rounds, before the style sheet had arrived in ${rows.filter((r) => r.firstPaint < r.style).length}`);
console.log(`layout shift over the first 5 s: ${minMedian(rows.map((r) => r.shift), 4)} (min / median; goal 0.05), once the first calls were answered: ${rows.map((r) => r.idleShift).join(", ")}`);
console.log(`long tasks while idle (ms): ${rows.map((r) => JSON.stringify(r.idleLongTasks)).join(", ")}`);
await ctx.chrome.close();
await ctx.host.stop();
