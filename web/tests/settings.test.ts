import { test } from "node:test";
import assert from "node:assert/strict";
import { readMemory } from "../src/lib/readers";
import { FALLBACK_TEXTS } from "../src/lib/texts";
import {
  describeWhitelist,
  hiddenParts,
  markClick,
  markLabel,
  markPlacement,
  memoryAmount,
  memoryScale,
  moveStep,
  normalizeSettings,
  sliderIndex,
  trackPercent,
  typedSize,
} from "../src/screen/settings_rules";
import { riskAmount } from "../src/screen/memory_control";

const doc = (d: object) => d as never;

test("normalizeSettings: clamps, cuts and defaults; the carried fields stay or stay absent", () => {
  const cases: Array<[string, object, object]> = [
    ["empty", {}, { username: "", memory_mb: 5120, memory_manual: false, width: 1280, height: 720, game_dir: null, fullscreen: false }],
    ["20-character name cut to 16", { username: "abcdefghijklmnopqrst" }, { username: "abcdefghijklmnop" }],
    ["name not a text", { username: 42 }, { username: "" }],
    ["memory below and above", { memory_mb: 100 }, { memory_mb: 1024 }],
    ["memory high", { memory_mb: 999999 }, { memory_mb: 65536 }],
    ["memory numeric text", { memory_mb: "4096" }, { memory_mb: 5120 }],
    ["width 0 (emptied field)", { width: 0 }, { width: 800 }],
    ["height above", { height: 5000 }, { height: 1080 }],
    ["width NaN", { width: Number.NaN }, { width: 1280 }],
    ["empty folder", { game_dir: "" }, { game_dir: null }],
    ["folder", { game_dir: "/g" }, { game_dir: "/g" }],
    ["flags to booleans", { fullscreen: 1, memory_manual: "" }, { fullscreen: true, memory_manual: false }],
    ["carried", { send_crash_reports: false, security_notice_accepted: true, shortcut_created: true }, { send_crash_reports: false, security_notice_accepted: true, shortcut_created: true }],
  ];
  for (const [name, input, want] of cases) {
    const out = normalizeSettings(input) as unknown as Record<string, unknown>;
    for (const [k, v] of Object.entries(want)) assert.deepEqual(out[k], v, `${name}: ${k}`);
  }
  const plain = normalizeSettings({});
  for (const k of ["send_crash_reports", "security_notice_accepted", "shortcut_created"]) assert.ok(!Object.hasOwn(plain, k), k);
});

test("memory amounts and mark labels", () => {
  const cases: Array<[number, string, string, string, string]> = [
    [5120, "5 GB", "5 ГБ", "5G", "5 ГБ (5120 МБ)"],
    [3584, "3.5 GB", "3.5 ГБ", "3.5G", "3.5 ГБ (3584 МБ)"],
    [1024, "1 GB", "1 ГБ", "1G", "1 ГБ (1024 МБ)"],
    [900, "900 MB", "900 МБ", "900", "900 МБ"],
  ];
  for (const [mb, text, cyr, mark, risk] of cases) {
    assert.equal(memoryAmount(mb), text);
    assert.equal(memoryAmount(mb, true), cyr);
    assert.equal(markLabel(mb), mark);
    assert.equal(riskAmount(mb), risk);
  }
});

test("slider positions: the value's index, else the critical limit's, else 0; the track clamps", () => {
  const steps = [4096, 5120, 6144];
  const cases: Array<[number, number, number]> = [[6144, 5120, 2], [3000, 5120, 1], [3000, 9999, 0]];
  for (const [mb, critical, want] of cases) assert.equal(sliderIndex(steps, mb, critical), want, String(mb));
  assert.deepEqual([trackPercent(0, 3), trackPercent(1, 3), trackPercent(2, 3), trackPercent(0, 1)], [0, 50, 100, 0]);
});

test("marks: live steps [4096, 8192] give marks at 0 % and 100 %, aligned by their edges", () => {
  const rules = readMemory(doc({ memory: { steps: [4096, 8192] } }));
  const { steps, marks } = memoryScale(rules, false);
  assert.deepEqual(marks, [4096, 8192]);
  assert.deepEqual(marks.map((m) => markPlacement(steps, m)), [{ percent: 0, align: "left" }, { percent: 100, align: "right" }]);
  const defaults = memoryScale(readMemory(null), false);
  assert.equal(markPlacement(defaults.steps, 5120).align, "center");
});

test("the first step's mark: clicks reveal the hidden step at secret_clicks and keep landing there", () => {
  const cases: Array<[string, object, number[]]> = [
    ["defaults", {}, [4096, 4096, 4096, 4096, 4096, 4096, 4096, 3584, 3584]],
    ["secret_clicks 0", { secret_clicks: 0 }, Array(9).fill(4096)],
    ["secret_clicks 2", { secret_clicks: 2 }, [4096, 3584, 3584]],
  ];
  for (const [name, memory, want] of cases) {
    const rules = readMemory(doc({ memory }));
    let counter = 0;
    const got: number[] = [];
    let revealedAt = -1;
    for (let i = 0; i < want.length; i++) {
      const click = markClick(rules, 4096, counter);
      counter = click.counter;
      got.push(click.memory);
      if (click.reveal && revealedAt < 0) revealedAt = i;
    }
    assert.deepEqual(got, want, name);
    assert.equal(revealedAt, want.indexOf(3584), `${name}: reveal`);
  }
  // Other marks select themselves and leave the counter alone.
  assert.deepEqual(markClick(readMemory(null), 8192, 5), { memory: 8192, counter: 5, reveal: false });
});

test("typed sizes: an empty field is 0", () => {
  assert.deepEqual(["", " ", "1500", "abc"].map(typedSize), [0, 0, 1500, 0]);
});

test("describeWhitelist by state", () => {
  const t = FALLBACK_TEXTS.t;
  const expires = Date.UTC(2027, 0, 15, 12) / 1000;
  const cases: Array<[unknown, string]> = [
    [null, "Вайтлист античита проверяется при запуске игры."],
    [{ state: "unknown" }, "Вайтлист античита проверяется при запуске игры."],
    [{ state: "ok", expires: 0 }, "Вайтлист античита принят."],
    [{ state: "ok", expires }, `Вайтлист античита принят, действует до ${new Date(expires * 1000).toLocaleDateString("ru-RU")}.`],
    [{ state: "cached", reason: "сеть" }, "Вайтлист взят из сохранённой копии: свежий не получен (сеть)."],
    [{ state: "refused", reason: "подпись" }, "Вайтлист не принят, причина: подпись. Античит работает в строгом режиме."],
  ];
  for (const [status, want] of cases) assert.equal(describeWhitelist(status, t), want, JSON.stringify(status));
});

test("hidden parts: a section goes when named or when all of its rows are", () => {
  const cases: Array<[string[], string, boolean]> = [
    [["fullscreen", "crash_reports", "whitelist"], "extra", true],
    [["fullscreen", "crash_reports"], "extra", false],
    [["verify", "reset", "shortcut"], "maintenance", true],
    [["verify", "reset"], "maintenance", false],
    [["extra"], "extra", true],
    [["memory"], "memory", true],
    [[], "folder", false],
  ];
  for (const [named, part, want] of cases) assert.equal(hiddenParts(new Set(named))(part), want, `${named} ${part}`);
});

test("relocate-status events: error, done with and without a folder, progress", () => {
  const cases: Array<[unknown, object]> = [
    [{ phase: "error", progress: 10, detail: "", done: false, error: "нельзя" }, { kind: "error", error: "нельзя" }],
    [{ phase: "done", progress: 100, detail: "/new", done: true, error: null }, { kind: "done", dir: "/new" }],
    [{ phase: "done", progress: 100, detail: "", done: true, error: null }, { kind: "done", dir: null }],
    [{ phase: "copy", progress: 40, detail: "a.jar", done: false, error: null }, { kind: "progress", status: { phase: "copy", progress: 40, detail: "a.jar", done: false, error: null } }],
  ];
  for (const [payload, want] of cases) assert.deepEqual(moveStep(payload), want, JSON.stringify(payload));
});
