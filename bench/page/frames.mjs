// What the page benchmarks share: the harness of the browser tests from a test build, probes
// installed in the page before its scripts run (long tasks, the page's own frame requests),
// frame-interval samples and the min/median of rounds.
import { join, resolve } from "node:path";
import { execFileSync } from "node:child_process";

// The browser tests' harness of BUILD_DIR (the test build, e.g. build/test; it holds the page
// host and the tests' packages); `--rounds N` (at least 3) from the command line.
export async function benchSetup(argv = process.argv.slice(2)) {
  const rest = [];
  let rounds = 3;
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === "--rounds") rounds = Math.max(3, Number(argv[++i]) || 3);
    else rest.push(argv[i]);
  }
  const build = resolve(rest[0] ?? "build/test");
  process.env.TARVELIN_PAGE_HOST ??= join(build, "tests/page/tarvelin_page_host");
  process.env.TARVELIN_PAGE_BRIDGE ??= resolve(build, "../../tests/support/page_host_bridge.js");
  const harness = await import(join(build, "tests/page/harness.mjs"));
  return { build, rounds, harness };
}

// The load average, printed beside every figure.
export const uptime = () => execFileSync("uptime", { encoding: "utf8" }).trim();

// Before the page's scripts: long tasks with their start, and a count of the frames the page
// itself asks for (the samples below use the untouched requestAnimationFrame).
export function installProbes(page) {
  return page.addInitScript(() => {
    const probe = (window.__probe = { longTasks: [], frameRequests: 0 });
    try {
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) probe.longTasks.push({ start: e.startTime, duration: e.duration });
      }).observe({ type: "longtask", buffered: true });
    } catch {
      // no long-task timing in this browser
    }
    const raw = window.requestAnimationFrame.bind(window);
    window.__rawFrame = raw;
    window.requestAnimationFrame = (fn) => {
      probe.frameRequests++;
      return raw(fn);
    };
  });
}

// Frame intervals (sorted, ms) for `ms` from requestAnimationFrame time stamps, and the long
// tasks that began meanwhile.
export function sampleFrames(page, ms) {
  return page.evaluate(
    (span) =>
      new Promise((done) => {
        const frame = window.__rawFrame ?? window.requestAnimationFrame.bind(window);
        const stamps = [];
        const begin = performance.now();
        const end = begin + span;
        const step = (t) => {
          stamps.push(t);
          if (t < end) frame(step);
          else {
            const longTasks = (window.__probe?.longTasks ?? []).filter((l) => l.start >= begin).map((l) => Math.round(l.duration));
            done({ intervals: stamps.slice(1).map((s, i) => s - stamps[i]).sort((x, y) => x - y), longTasks });
          }
        };
        frame(step);
      }),
    ms,
  );
}

export const percentile = (sorted, q) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))] : NaN);
export const p95 = (sorted) => percentile(sorted, 0.95);

// "min / median" of numbers, with `digits` decimals.
export function minMedian(values, digits = 1) {
  const v = values.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (!v.length) return "n/a";
  const median = v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
  return `${v[0].toFixed(digits)} / ${median.toFixed(digits)}`;
}

// The longest of the long tasks, 0 without any.
export const longest = (tasks) => tasks.reduce((m, t) => Math.max(m, t), 0);

// Frame sampling that runs until `stopSampling`: for stretches whose end the page shows
// (a launch or a verification finishing) rather than a fixed time.
export function startSampling(page) {
  return page.evaluate(() => {
    const frame = window.__rawFrame ?? window.requestAnimationFrame.bind(window);
    const s = (window.__sampling = { stamps: [], begin: performance.now(), stop: false });
    const step = (t) => {
      s.stamps.push(t);
      if (!s.stop) frame(step);
    };
    frame(step);
  });
}

export function stopSampling(page) {
  return page.evaluate(() => {
    const s = window.__sampling;
    s.stop = true;
    const longTasks = (window.__probe?.longTasks ?? []).filter((l) => l.start >= s.begin).map((l) => Math.round(l.duration));
    return {
      intervals: s.stamps.slice(1).map((t, i) => t - s.stamps[i]).sort((x, y) => x - y),
      longTasks,
      ms: performance.now() - s.begin,
    };
  });
}
