import { test } from "node:test";
import assert from "node:assert/strict";
import { backdropPeriod, nextBackdrop } from "../src/community/backdrop_rotator";
import { shopFrameAddress } from "../src/community/shop_view";
import { chipLook } from "../src/community/top_chip";
import { kit } from "../src/kit/index";
import { frameStep, GRAVITY, launchParticles, type Particle, stepParticles } from "../src/lib/burst";
import { changelogSources, readChangelog, withTimeStamp } from "../src/lib/changelog";
import { readTopChip } from "../src/lib/readers";
import { parseSeen, remember } from "../src/lib/seen_announcements";
import { formatPlayTime, formatTopDay, normalizeTop } from "../src/lib/top";

const entry = (name: unknown, seconds: unknown) => ({ name, seconds });

test("normalizeTop: the day list, the single time entry, limits, names, values and exclusions", () => {
  const cases: Array<[string, unknown, string[], { day: string[]; all?: string[]; kills?: string[] } | undefined]> = [
    ["not an object", [1, 2], [], undefined],
    ["null", null, [], undefined],
    ["empty object", {}, [], { day: [], all: [], kills: [] }],
    ["time only, time_top not a list", { yesterday: { time_top: "x", time: entry("Solo", 50) } }, [], { day: ["Solo"] }],
    ["time_top wins over time", { yesterday: { time_top: [entry("Aa", 1)], time: entry("Solo", 50) } }, [], { day: ["Aa"] }],
    ["at most 3 of the day", { yesterday: { time_top: ["a1", "a2", "a3", "a4"].map((n) => entry(n, 1)) } }, [], { day: ["a1", "a2", "a3"] }],
    ["two characters count, one does not", { yesterday: { time_top: [entry("x", 9), entry("xy", 8)] } }, [], { day: ["xy"] }],
    ["seconds as text dropped", { yesterday: { time_top: [entry("Text", "90"), entry("Num", 90)] } }, [], { day: ["Num"] }],
    ["bad names dropped", { yesterday: { time_top: [entry("with space", 1), entry("a".repeat(17), 1), entry("ok_1", 1), 5, null] } }, [], { day: ["ok_1"] }],
    [
      "excluded in any case, in all three lists; the next takes its place",
      {
        yesterday: { time_top: [entry("Admin", 9), entry("Bob", 8)] },
        time: { all: [entry("ADMIN", 9), entry("Cat", 7)] },
        kills: { all: [{ name: "admin", kills: 4 }, { name: "Dan", kills: 3 }] },
      },
      ["aDmIn"],
      { day: ["Bob"], all: ["Cat"], kills: ["Dan"] },
    ],
    [
      "all time 5, kills 3, kills need a number",
      {
        time: { all: ["b1", "b2", "b3", "b4", "b5", "b6"].map((n) => entry(n, 1)) },
        kills: { all: [{ name: "k1", kills: 1 }, { name: "k2", kills: "2" }, { name: "k3", kills: 3 }, { name: "k4", kills: 4 }, { name: "k5", kills: 5 }] },
      },
      [],
      { day: [], all: ["b1", "b2", "b3", "b4", "b5"], kills: ["k1", "k3", "k4"] },
    ],
    ["members of the wrong kind count as absent", { yesterday: [1], time: { all: {} }, kills: "x" }, [], { day: [], all: [], kills: [] }],
  ];
  for (const [what, doc, exclude, want] of cases) {
    const got = normalizeTop(doc, exclude);
    if (want === undefined) {
      assert.equal(got, undefined, what);
      continue;
    }
    assert.ok(got, what);
    assert.deepEqual(got.yesterday.map((e) => e.name), want.day, what);
    if (want.all) assert.deepEqual(got.allTime.map((e) => e.name), want.all, what);
    if (want.kills) assert.deepEqual(got.kills.map((e) => e.name), want.kills, what);
  }
  assert.equal(normalizeTop({ yesterday: { day: "2026-08-02" } }, [])?.yesterdayDay, "2026-08-02");
  assert.equal(normalizeTop({ yesterday: { day: 5 } }, [])?.yesterdayDay, "");
  assert.deepEqual(normalizeTop({ kills: { all: [{ name: "Kk", kills: 12 }] } }, [])?.kills, [{ name: "Kk", kills: 12 }]);
});

test("play time and the top day", () => {
  const times: Array<[number, string]> = [[90061, "1 д 1 ч"], [3540, "59 мин"], [-5, "0 мин"], [3600, "1 ч 0 мин"], [7325.9, "2 ч 2 мин"], [59, "0 мин"], [86400, "1 д 0 ч"]];
  for (const [s, want] of times) assert.equal(formatPlayTime(s), want, String(s));
  const days: Array<[string, string]> = [["2026-08-02", "02.08"], ["02.08.2026", "02.08.2026"], ["2026-8-2", "2026-8-2"], ["", ""], ["2026-08-02 ", "2026-08-02 "]];
  for (const [d, want] of days) assert.equal(formatTopDay(d), want, d);
});

test("chip looks: gold without the streamer style, the style's own colours first", () => {
  const look = (top_chip: object) => chipLook(readTopChip({ features: { top_chip } } as never));
  const gold = look({ streamer_style: false });
  assert.equal(gold.gold, true);
  assert.equal(gold.text, "#fbbf24");
  assert.equal(gold.border, "1px solid rgba(252, 211, 77, .55)");
  assert.equal(gold.background(false), "linear-gradient(135deg, rgba(120, 82, 12, .42), rgba(52, 36, 8, .55))");
  assert.deepEqual(gold.vars, { "--tl-shine-base": "#fbbf24", "--tl-shine-peak": "#fffbeb", "--tl-glow-color": "#fbbf24" });
  const plain = look({});
  assert.equal(plain.gold, false);
  assert.equal(plain.text, "var(--text-strong)");
  assert.equal(plain.border, "1px solid var(--border-subtle)");
  assert.deepEqual([plain.background(false), plain.background(true)], ["var(--veil-black-20)", "var(--veil-black-30)"]);
  assert.deepEqual(plain.vars, { "--tl-shine-base": "var(--text-strong)", "--tl-shine-peak": "#ffffff", "--tl-glow-color": "#ffffff" });
  const own = look({ streamer_style: false, border: "none", text: "#123", background: "#000000", shine_color: "#abc", glow_color: "#def" });
  assert.equal(own.border, "none");
  assert.equal(own.text, "#123");
  assert.equal(own.background(true), "#000000");
  assert.deepEqual(own.vars, { "--tl-shine-base": "#123", "--tl-shine-peak": "#abc", "--tl-glow-color": "#def" });
  assert.equal(look({ border: "#ff0000" }).border, "1px solid #ff0000");
});

test("the shop frame's address: a leading '#' anchor replaces the fragment, any other keeps the address", () => {
  const cases: Array<[string, string, string]> = [
    ["https://shop.test/store#old", "#shop", "https://shop.test/store#shop"],
    ["https://shop.test/store", "#shop", "https://shop.test/store#shop"],
    ["https://shop.test/store#a#b", "#x", "https://shop.test/store#x"],
    ["https://shop.test/store#old", "shop", "https://shop.test/store#old"],
    ["https://shop.test/store?q=1#old", "#", "https://shop.test/store?q=1#"],
  ];
  for (const [shop, anchor, want] of cases) assert.equal(shopFrameAddress(shop, anchor), want, `${shop} ${anchor}`);
});

test("backdrops: the period and the next index, with shuffle never the same entry", () => {
  assert.deepEqual([2, 5, 30, 3600].map(backdropPeriod), [5, 5, 30, 3600]);
  assert.deepEqual([[0, 3], [2, 3], [0, 1], [0, 0]].map(([i, n]) => nextBackdrop(i, n, false)), [1, 0, 0, 0]);
  // j is drawn from 0..length-2 and steps over the shown index.
  const draws: Array<[number, number, number, number]> = [[0, 3, 0, 1], [0, 3, 0.99, 2], [1, 3, 0, 0], [1, 3, 0.6, 2], [2, 3, 0.99, 1], [0, 2, 0.5, 1], [1, 2, 0.5, 0]];
  for (const [index, length, r, want] of draws) assert.equal(nextBackdrop(index, length, true, () => r), want, `${index}/${length} r=${r}`);
  for (let i = 0; i < 200; i++) {
    const from = i % 4;
    assert.notEqual(nextBackdrop(from, 4, true), from);
  }
});

test("changelog reading: versions, members of the wrong kind, change lines", () => {
  const doc = readChangelog({
    versions: [
      { version: "7.0.0", date: "2026-01-02", title: "Big", highlight: true, changes: ["one", { no: 1 }, ["no"], 2], author: "Kit" },
      "not an object",
      { version: { x: 1 }, date: ["d"], title: 5, highlight: "yes" },
    ],
    telegram: "https://t.me/x",
  });
  assert.deepEqual(doc.versions[0], { version: "7.0.0", date: "2026-01-02", title: "Big", highlight: true, changes: ["one", "2"], author: "Kit" });
  assert.equal(doc.versions.length, 2);
  assert.deepEqual(doc.versions[1], { version: "", date: "", title: "5", highlight: false, changes: [], author: "" });
  assert.equal(doc.telegram, "https://t.me/x");
  assert.deepEqual(readChangelog({ versions: {}, telegram: 5 }), { versions: [], telegram: "" });
  assert.deepEqual(readChangelog(true), { versions: [], telegram: "" });
});

test("changelog sources in order, and the time stamp joined to an existing query with '&'", () => {
  assert.deepEqual(changelogSources(["https://m.test/c.json"], "raw.test", "own/repo", "dl.test"), [
    "https://m.test/c.json",
    "https://raw.test/own/repo/main/changelog.json",
    "https://dl.test/changelog.json",
  ]);
  const stamps: Array<[string, string]> = [["https://a.test/c.json", "https://a.test/c.json?t=42"], ["https://a.test/c.json?a=1", "https://a.test/c.json?a=1&t=42"]];
  for (const [address, want] of stamps) assert.equal(withTimeStamp(address, 42), want);
});

test("seen announcements: bad storage reads empty, an id moves to the end, the last 100 are kept", () => {
  const reads: Array<[string | null, string[]]> = [[null, []], ["nope", []], ['{"a":1}', []], ['["a",5,"b",null]', ["a", "b"]]];
  for (const [stored, want] of reads) assert.deepEqual(parseSeen(stored), want, String(stored));
  assert.deepEqual(remember(["a", "b", "c"], "a"), ["b", "c", "a"]);
  const full = Array.from({ length: 100 }, (_, i) => `id${i}`);
  const next = remember(full, "id100");
  assert.equal(next.length, 100);
  assert.equal(next[0], "id1");
  assert.equal(next[99], "id100");
});

test("burst particles: the launch rule, the frame step and the end of the flight", () => {
  const [p] = launchParticles(1, { x: 100, y: 500 }, 600, () => 0);
  const s0 = Math.sqrt(2 * GRAVITY * 600 * 0.7);
  const theta = (-160 * Math.PI) / 180;
  assert.ok(Math.abs(p.vx - Math.cos(theta) * s0 * 0.45) < 1e-9 && Math.abs(p.vy - Math.sin(theta) * s0 * 0.45) < 1e-9);
  assert.deepEqual([p.x, p.y, p.size, p.rotation, p.spin, p.alpha], [80, 485, 20, 0, -0.11, 1]);
  assert.ok(p.vy < 0, "thrown upward");
  const steps: Array<[number, number, number]> = [[1000, 1000, 1], [1000 + 1000 / 60, 1000, 1], [1100, 1000, 3], [1008, 1000, 0.48], [990, 1000, 1]];
  for (const [now, prev, want] of steps) assert.ok(Math.abs(frameStep(now, prev) - want) < 1e-9, `${now - prev} ms`);
  // A particle below 95 % of the height fades and goes; one falling out of the window goes.
  const at = (y: number, alpha = 1): Particle => ({ x: 0, y, vx: 0, vy: 0, size: 10, rotation: 0, spin: 0, alpha });
  const list = [at(100), at(590, 0.04), at(700)];
  const drawn: number[] = [];
  stepParticles(list, 1, 600, (q) => drawn.push(q.y));
  assert.equal(list.length, 1);
  assert.deepEqual(drawn, [100.42]);
  // Every particle ends: the loop stops.
  const many = launchParticles(150, { x: 450, y: 520 }, 600);
  let frames = 0;
  while (many.length && frames < 10_000) {
    stepParticles(many, 1, 600);
    frames++;
  }
  assert.equal(many.length, 0);
});

test("the kit registry holds the player head", () => {
  assert.equal(typeof (kit as Record<string, unknown>).PlayerHead, "function");
});
