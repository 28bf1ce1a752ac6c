// The settings panel against the real back end: what it reads, what Save writes to
// config.json, the folder move through a queued folder-dialog answer, and the shortcut.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { animationsEnded, decodePng, eventually, useHostAndBrowser } from "./harness.mjs";
import { closePage, pageWith, readConfig, writeConfig } from "./live_page.mjs";

const ctx = useHostAndBrowser({ world: true });

const PANEL = '[data-dialog="SettingsPanel"]';

async function openSettings(doc = {}, config = {}) {
  writeConfig(ctx, config);
  const page = await pageWith(ctx, doc);
  await page.click('[data-item="settings"]');
  await page.waitForSelector(`${PANEL} [data-settings="loaded"]`);
  await page.waitForFunction((s) => !document.querySelector(s)?.textContent.startsWith("Загрузка"), `${PANEL} [data-game-dir]`);
  await eventually(() => page.callsPending === 0, "the panel's calls answered");
  return page;
}

const text = (page, selector) => page.textContent(selector);
const memoryValue = (page) => text(page, `${PANEL} [data-memory-value]`);

async function saveAndWait(page, check) {
  // Every text the Save button shows from here on.
  await page.evaluate((s) => {
    const button = document.querySelector(s);
    window.__saveTexts = [button.textContent];
    new MutationObserver(() => window.__saveTexts.push(button.textContent)).observe(button, { subtree: true, childList: true, characterData: true });
  }, `${PANEL} [data-save]`);
  await page.click(`${PANEL} [data-save]`);
  await eventually(() => {
    const c = readConfig(ctx);
    return c && check(c);
  }, "config.json written");
}

test("memory marks: live steps [4096, 8192] place their two marks at 0 % and 100 %", async () => {
  const page = await openSettings({ memory: { steps: [4096, 8192] } }, { memory_mb: 4096 });
  const marks = await page.$$eval(`${PANEL} [data-mark]`, (els) => els.map((e) => [e.dataset.mark, e.dataset.align, e.style.left]));
  assert.deepEqual(marks, [["4096", "left", "0%"], ["8192", "right", "100%"]]);
  assert.equal(await page.getAttribute(`${PANEL} [data-mark="4096"]`, "data-current"), "true");
  await closePage(page);
});

test("stored 3584: revealed, red 3.5 GB with the critical box; Save asks first, then writes 3584", async () => {
  const page = await openSettings({}, { memory_mb: 3584 });
  assert.equal(await page.getAttribute(`${PANEL} [data-memory]`, "data-memory"), "revealed");
  assert.equal(await memoryValue(page), "3.5 GB");
  assert.equal(await page.getAttribute(`${PANEL} [data-memory-value]`, "data-critical"), "true");
  const box = await text(page, `${PANEL} [data-critical-box]`);
  assert.ok(box.includes("(3.5 ГБ)") && box.includes("МЕНЕЕ 5 ГБ"), box);
  assert.equal(await page.$eval(`${PANEL} [data-mark="3584"]`, (e) => getComputedStyle(e).color), "rgb(239, 68, 68)");

  // The critical state by region: the box is red over the dark panel, measured once the panel
  // has come to rest where it opens.
  await animationsEnded(page, `${PANEL} [data-critical-box]`);
  const rect = await page.$eval(`${PANEL} [data-critical-box]`, (e) => {
    const r = e.getBoundingClientRect();
    return { x: Math.round(r.x + 5), y: Math.round(r.y + r.height / 2) };
  });
  await page.evaluate(() => document.documentElement.classList.add("tl-calm"));
  const shot = decodePng(await page.screenshot());
  const [r, g, b] = shot.pixel(rect.x, rect.y);
  assert.ok(r > g + 10 && r > b + 10, `critical box pixel ${[r, g, b]}`);

  await page.click(`${PANEL} [data-save]`);
  await page.waitForSelector('[data-dialog="MemoryRiskDialog"] [data-risk-accept]');
  assert.equal(await text(page, "[data-risk-amount]"), "3.5 ГБ (3584 МБ)");
  const before = readConfig(ctx).memory_mb;
  await page.click("[data-risk-change]");
  await page.waitForSelector('[data-dialog="MemoryRiskDialog"]', { state: "detached" });
  assert.equal(readConfig(ctx).memory_mb, before, "nothing saved on change");
  await page.click(`${PANEL} [data-save]`);
  await page.click("[data-risk-accept]");
  await eventually(() => readConfig(ctx)?.memory_mb === 3584, "3584 saved");
  await page.waitForSelector(PANEL, { state: "detached" });
  await closePage(page);
});

test("clicks on the first step's mark reveal the hidden step at secret_clicks", async () => {
  const cases = [
    [{}, [4096, 4096, 4096, 4096, 4096, 4096, 4096, 3584, 3584]],
    [{ secret_clicks: 0 }, Array(9).fill(4096)],
  ];
  for (const [memory, want] of cases) {
    const page = await openSettings({ memory }, { memory_mb: 8192 });
    const shown = [];
    for (let i = 0; i < want.length; i++) {
      // Once revealed the first regular step's mark is still there (4G among the secret marks).
      await page.click(`${PANEL} [data-mark="4096"]`);
      const v = await memoryValue(page);
      shown.push(v === "4 GB" ? 4096 : v === "3.5 GB" ? 3584 : v);
    }
    assert.deepEqual(shown, want, JSON.stringify(memory));
    await closePage(page);
  }
});

test("5120 with the default limit is not critical", async () => {
  const page = await openSettings({}, { memory_mb: 5120 });
  assert.equal(await memoryValue(page), "5 GB");
  assert.equal(await page.locator(`${PANEL} [data-critical-box]`).count(), 0);
  assert.equal(await page.getAttribute(`${PANEL} [data-memory]`, "data-memory"), "regular");
  await closePage(page);
});

test("Save writes the normalised record and keeps the fields it does not edit", async () => {
  const cases = [
    {
      name: "empty width saves 800",
      config: { width: 1366 },
      edit: (page) => page.fill(`${PANEL} [data-width]`, ""),
      want: { width: 800 },
    },
    {
      name: "a 20-character name saves cut to 16",
      config: { username: "ABCDEFGHIJ0123456789" },
      edit: async () => {},
      want: { username: "ABCDEFGHIJ012345" },
    },
    {
      name: "crash reports off, notice and shortcut flags kept",
      config: { send_crash_reports: false, security_notice_accepted: true, shortcut_created: true },
      edit: async (page) => {
        assert.equal(await page.isChecked(`${PANEL} [data-switch="crash_reports"] input`), false);
        await page.click(`${PANEL} [data-preset="1600×900"]`);
      },
      want: { send_crash_reports: false, security_notice_accepted: true, shortcut_created: true, width: 1600, height: 900 },
    },
    {
      name: "fullscreen switched on",
      config: {},
      edit: (page) => page.click(`${PANEL} [data-switch="fullscreen"] input`),
      want: { fullscreen: true },
    },
  ];
  for (const c of cases) {
    const page = await openSettings({}, c.config);
    await c.edit(page);
    await saveAndWait(page, (saved) => Object.entries(c.want).every(([k, v]) => saved[k] === v));
    await page.waitForSelector(PANEL, { state: "detached" });
    assert.ok((await page.evaluate(() => window.__saveTexts)).includes("Сохранено ✓"), c.name);
    await closePage(page);
  }
});

test("settings_hidden: the three switches hide their whole section; single rows hide alone", async () => {
  const cases = [
    [["fullscreen", "crash_reports", "whitelist"], { extra: 0, fullscreen: 0 }],
    [["fullscreen"], { extra: 1, fullscreen: 0 }],
    [["verify", "reset", "shortcut"], { maintenance: 0 }],
    [["folder", "memory", "resolution"], { folder: 0, memory: 0, resolution: 0, extra: 1 }],
  ];
  for (const [hidden, want] of cases) {
    const page = await openSettings({ layout: { settings_hidden: hidden } });
    for (const [part, count] of Object.entries(want)) {
      const selector = part === "fullscreen" ? `${PANEL} [data-switch="fullscreen"]` : `${PANEL} [data-section="${part}"]`;
      assert.equal(await page.locator(selector).count(), count, `${hidden}: ${part}`);
    }
    await closePage(page);
  }
});

test("a failed get_config keeps Save disabled and shows the load error", async () => {
  await ctx.host.control("refuse get_config Настройки не читаются");
  try {
    writeConfig(ctx, { memory_mb: 8192 });
    const page = await pageWith(ctx);
    await page.click('[data-item="settings"]');
    await page.waitForSelector(`${PANEL} [data-error]`);
    assert.equal(await text(page, `${PANEL} [data-error]`), "Настройки не читаются");
    assert.equal(await page.isDisabled(`${PANEL} [data-save]`), true);
    await closePage(page);
  } finally {
    await ctx.host.control("clear get_config");
  }
});

test("the footer's version is the launcher's own", async () => {
  const page = await openSettings();
  const shell = await page.evaluate(() => window.__TARVELIN__.invoke("plugin:app|version"));
  assert.equal(await text(page, `${PANEL} [data-footer-version]`), `Tarvelin v${shell}`);
  await closePage(page);
});

test("the shortcut: made on the Desktop, or the raw refusal", async () => {
  const desktop = join(ctx.host.world.home, "Desktop");
  mkdirSync(desktop, { recursive: true });
  const page = await openSettings();
  await page.click(`${PANEL} [data-shortcut]`);
  await page.waitForSelector(`${PANEL} [data-shortcut-message]`);
  assert.equal(await text(page, `${PANEL} [data-shortcut-message]`), "Ярлык создан на рабочем столе");
  assert.ok(readdirSync(desktop).length > 0, "a file on the Desktop");
  await ctx.host.control("refuse create_desktop_shortcut permission denied: /x/Desktop");
  try {
    await page.click(`${PANEL} [data-shortcut]`);
    await page.waitForFunction(
      (s) => document.querySelector(s)?.textContent === "Не удалось создать ярлык: permission denied: /x/Desktop",
      `${PANEL} [data-shortcut-message]`,
    );
  } finally {
    await ctx.host.control("clear create_desktop_shortcut");
  }
  rmSync(desktop, { recursive: true, force: true });
  await closePage(page);
});

test("the whitelist line follows whitelist_status", async () => {
  const page = await openSettings();
  const line = await text(page, `${PANEL} [data-whitelist]`);
  assert.ok(line.startsWith("Вайтлист"), line);
  await closePage(page);
});

test("folder move: the picked folder is moved to, shown and named in config.json", async () => {
  const home = ctx.host.world.home;
  const old = join(home, "games", "old");
  const target = join(home, "games", "new");
  mkdirSync(join(old, "mods"), { recursive: true });
  writeFileSync(join(old, "mods", "a.jar"), "a mod");
  const page = await openSettings({}, { game_dir: old });
  assert.equal(await text(page, `${PANEL} [data-game-dir]`), old);

  // Cancelled and same-folder answers change nothing.
  for (const answer of ["null", JSON.stringify(old), "42"]) {
    await ctx.host.control(`dialog-answer ${answer}`);
    await page.click(`${PANEL} [data-change-dir]`);
    await eventually(() => page.callsPending === 0);
    assert.equal(await page.locator(`${PANEL} [data-move]`).count(), 0, answer);
  }
  const asked = await ctx.host.query("dialogs");
  assert.deepEqual(asked.at(-1), {
    kind: "open",
    options: { directory: true, multiple: false, title: "Выберите папку для игры", defaultPath: old },
  });

  await ctx.host.control(`dialog-answer ${JSON.stringify(target)}`);
  await page.click(`${PANEL} [data-change-dir]`);
  await page.waitForFunction(
    ([s, want]) => document.querySelector(`${s} [data-game-dir]`)?.textContent === want || document.querySelector(`${s} [data-error]`),
    [PANEL, target],
  );
  assert.equal(await page.locator(`${PANEL} [data-error]`).count(), 0, await page.locator(`${PANEL} [data-error]`).textContent().catch(() => ""));
  await eventually(() => readConfig(ctx)?.game_dir === target, "config.json names the new folder");
  assert.equal(readFileSync(join(target, "mods", "a.jar"), "utf8"), "a mod", "the folder moved");
  assert.equal(await page.locator(`${PANEL} [data-move]`).count(), 0);
  assert.equal(await page.isDisabled(`${PANEL} [data-save]`), false);

  // A target inside the current folder is refused with the launcher's text.
  await ctx.host.control(`dialog-answer ${JSON.stringify(join(target, "inner"))}`);
  await page.click(`${PANEL} [data-change-dir]`);
  await page.waitForFunction((s) => document.querySelector(s)?.textContent === "Новая папка не может находиться внутри текущей", `${PANEL} [data-error]`);
  assert.equal(readConfig(ctx).game_dir, target);
  await closePage(page);
  rmSync(join(home, "games"), { recursive: true, force: true });
});

test("move events: progress shows with Save held until the final event; an empty done detail keeps the folder", async () => {
  const kept = join(ctx.host.world.home, "kept");
  const page = await openSettings({}, { game_dir: kept });
  const event = (payload) => ctx.host.control(`json-event relocate-status ${JSON.stringify(payload)}`);
  await event({ phase: "copy", progress: 42, detail: "mods/a.jar", done: false, error: null });
  await page.waitForSelector(`${PANEL} [data-move]`);
  assert.equal(await text(page, `${PANEL} [data-move-detail]`), "mods/a.jar");
  assert.equal(await text(page, `${PANEL} [data-move-percent]`), "42%");
  assert.ok((await text(page, `${PANEL} [data-move]`)).includes("Не закрывайте лаунчер: файлы копируются и проверяются по SHA-256"));
  assert.equal(await text(page, `${PANEL} [data-change-dir]`), "Перенос...");
  await event({ phase: "cleanup", progress: 98, detail: "", done: false, error: null });
  await page.waitForFunction((s) => document.querySelector(s)?.textContent === "Перенос файлов...", `${PANEL} [data-move-detail]`);
  assert.equal(await page.isDisabled(`${PANEL} [data-save]`), true, "Save held during the move");
  await event({ phase: "done", progress: 100, detail: "", done: true, error: null });
  await page.waitForSelector(`${PANEL} [data-move]`, { state: "detached" });
  assert.equal(await text(page, `${PANEL} [data-game-dir]`), kept);
  assert.equal(await page.isDisabled(`${PANEL} [data-save]`), false);
  // An error event ends the move with the launcher's text.
  await event({ phase: "copy", progress: 10, detail: "x", done: false, error: null });
  await event({ phase: "error", progress: 10, detail: "", done: false, error: "Перенос остановлен" });
  await page.waitForFunction((s) => document.querySelector(s)?.textContent === "Перенос остановлен", `${PANEL} [data-error]`);
  assert.equal(await page.locator(`${PANEL} [data-move]`).count(), 0);
  await closePage(page);
});
