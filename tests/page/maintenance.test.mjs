// Verify and reset from the settings panel against the real back end: a build on the
// double, the game folder on disk, the overlay's progress and the report sentences.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync, unlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { decodePng, eventually, useHostAndBrowser } from "./harness.mjs";
import { closePage, pageWith, writeConfig } from "./live_page.mjs";

const ctx = useHostAndBrowser({ world: true });
const PANEL = '[data-dialog="SettingsPanel"]';
const OVERLAY = '[data-dialog="MaintenanceOverlay"]';

async function openSettings(config) {
  writeConfig(ctx, config);
  const page = await pageWith(ctx);
  await page.click('[data-item="settings"]');
  await page.waitForSelector(`${PANEL} [data-settings="loaded"]`);
  await page.waitForFunction((s) => !document.querySelector(s)?.textContent.startsWith("Загрузка"), `${PANEL} [data-game-dir]`);
  // Every percentage the overlay shows, in order.
  await page.evaluate(() => {
    window.__percents = [];
    new MutationObserver(() => {
      const badge = document.querySelector("[data-percent]");
      const text = badge?.textContent;
      if (text && window.__percents.at(-1) !== text) window.__percents.push(text);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  return page;
}

async function verify(page) {
  await page.evaluate(() => (window.__percents = []));
  await page.click(`${PANEL} [data-verify]`);
  await page.waitForSelector(`${OVERLAY} [data-result]`);
  const result = await page.textContent(`${OVERLAY} [data-result]`);
  const percents = await page.evaluate(() => window.__percents.map((p) => Number(p.replace("%", ""))));
  await page.click(`${OVERLAY} [data-maintenance-ok]`);
  await page.waitForSelector(OVERLAY, { state: "detached" });
  return { result, percents };
}

const nonDecreasing = (list) => list.every((v, i) => i === 0 || v >= list[i - 1]);

test("verify: a whole build intact, then two deleted, one corrupted and a stale file", async () => {
  const { files } = await ctx.host.query("build 198");
  assert.equal(files, 200);
  const game = join(ctx.host.world.home, "game-verify");
  const page = await openSettings({ game_dir: game });
  const first = await verify(page);
  assert.ok(first.result.startsWith("Проверено файлов: 200. Восстановлено "), first.result);
  assert.ok(nonDecreasing(first.percents), `percentages ${first.percents}`);

  const second = await verify(page);
  assert.equal(second.result, "Проверено файлов: 200. Всё совпадает с сервером, чинить нечего.");

  unlinkSync(join(game, "mods/m1.jar"));
  unlinkSync(join(game, "config/c3.toml"));
  writeFileSync(join(game, "mods/m2.jar"), "broken");
  writeFileSync(join(game, "mods/stale.jar"), "not in the build");
  const third = await verify(page);
  assert.ok(third.result.startsWith("Проверено файлов: 200. Восстановлено 3: "), third.result);
  for (const name of ["m1.jar", "c3.toml", "m2.jar"]) assert.ok(third.result.includes(name), name);
  assert.ok(third.result.includes("Удалено лишних: 1 (stale.jar)."), third.result);
  assert.ok(!existsSync(join(game, "mods/stale.jar")), "the stale file is gone");
  assert.equal(readFileSync(join(game, "mods/m2.jar"), "utf8").startsWith("file 2"), true, "restored from the build");
  assert.ok(existsSync(join(game, "mods/m1.jar")) && existsSync(join(game, "config/c3.toml")));
  await closePage(page);
});

test("the overlay's bar while a verification runs, by region; no way out until it ends", async () => {
  await ctx.host.query("build 198");
  const game = join(ctx.host.world.home, "game-bar");
  const page = await openSettings({ game_dir: game });
  await ctx.host.control("delay force_verify_integrity 4000");
  try {
    await page.click(`${PANEL} [data-verify]`);
    await page.waitForSelector(`${OVERLAY} [data-maintenance="running"]`);
    await page.evaluate(() => document.documentElement.classList.add("tl-calm"));
    // The back end has worked the verification out; the answer is held back.
    await page.waitForFunction(() => document.querySelector("[data-percent]")?.textContent !== "10%");
    await page.mouse.click(5, 5);
    assert.equal(await page.locator(`${OVERLAY} [data-maintenance="running"]`).count(), 1, "the backdrop does not close it");
    assert.equal(await page.locator(`${OVERLAY} [data-maintenance-ok]`).count(), 0);
    const bar = await page.$eval(`${OVERLAY} [data-bar]`, (e) => {
      const r = e.getBoundingClientRect();
      return { x: Math.round(r.x + Math.min(4, r.width / 2)), y: Math.round(r.y + r.height / 2), width: r.width, track: e.parentElement.getBoundingClientRect().width };
    });
    assert.ok(bar.width >= bar.track * 0.02, "at least 2 %");
    // The stage line above the bar changes with the progress events and can move the bar
    // between the measurement of its box and the picture (an element's screenshot measures
    // first too): the picture counts when the bar's place is the same before and after it
    // (its width grows with each event).
    const box = () => page.$eval(`${OVERLAY} [data-bar]`, (e) => e.getBoundingClientRect().toJSON());
    const place = (rect) => `${rect.x},${rect.y},${rect.height}`;
    let shot, width;
    for (let attempt = 0; attempt < 10; attempt++) {
      const rect = await box();
      shot = decodePng(await page.screenshot({ clip: { x: rect.x, y: rect.y, width: Math.max(1, rect.width), height: rect.height } }));
      width = rect.width;
      if (place(await box()) === place(rect)) break;
    }
    const [r, g, b] = shot.pixel(Math.min(4, Math.floor(width / 2)), Math.floor(shot.height / 2));
    const top = await page.evaluate(({ x, y }) => {
      const e = document.elementFromPoint(x, y);
      return e ? e.outerHTML.slice(0, 300) + " IN " + (e.closest("[data-dialog]")?.outerHTML.slice(0, 200) ?? "") : "none";
    }, bar);
    assert.ok(b > 180 && g > 140 && r < 120, `sky-blue bar pixel ${[r, g, b]} ${top}`);
  } finally {
    await ctx.host.control("clear force_verify_integrity");
  }
  await page.waitForSelector(`${OVERLAY} [data-maintenance-ok]`);
  await page.click(`${OVERLAY} [data-maintenance-ok]`);
  await closePage(page);
});

test("a refused verification shows the launcher's text in the error sentence", async () => {
  const page = await openSettings({ game_dir: join(ctx.host.world.home, "game-refused") });
  await ctx.host.control("refuse force_verify_integrity Игра запущена");
  try {
    await page.click(`${PANEL} [data-verify]`);
    await page.waitForSelector(`${OVERLAY} [data-maintenance="failed"]`);
    assert.equal(await page.textContent(`${OVERLAY} [data-result]`), "Ошибка при проверке целостности: Игра запущена");
    assert.equal(await page.textContent(`${OVERLAY} [data-maintenance-subtitle]`), "Операция не завершилась.");
  } finally {
    await ctx.host.control("clear force_verify_integrity");
  }
  await closePage(page);
});

test("reset: the player-data box, then the build installed again", async () => {
  await ctx.host.query("build 48");
  const game = join(ctx.host.world.home, "game-reset");
  for (const d of ["saves/world", "screenshots", "mods"]) mkdirSync(join(game, d), { recursive: true });
  writeFileSync(join(game, "mods/old.jar"), "old");
  const page = await openSettings({ game_dir: game });
  await page.click(`${PANEL} [data-reset]`);
  await page.waitForSelector("[data-reset-count]");
  assert.equal(await page.textContent("[data-reset-dir]"), game);
  assert.equal(await page.textContent("[data-player-data]"), "Вместе с ними пропадут одиночные миры, скриншоты. Если они нужны, скопируйте их до сброса.");
  assert.equal(await page.isDisabled("[data-reset-confirm]"), false);
  await page.click("[data-reset-confirm]");
  await page.waitForSelector(`${OVERLAY} [data-result]`);
  assert.equal(await page.textContent(`${OVERLAY} [data-maintenance-subtitle]`), "Файлы игры скачаны заново.");
  assert.ok(!existsSync(join(game, "mods/old.jar")), "the old file deleted");
  assert.ok(existsSync(join(game, "mods/m1.jar")), "the build installed again");
  await page.click(`${OVERLAY} [data-maintenance-ok]`);
  await closePage(page);
  rmSync(game, { recursive: true, force: true });
});

// Linux has one drive root, "/", and the back end never describes a game folder there as one
// it may reset; the host answers the description a Windows drive root would get.
test("reset of a drive root: the refusal text and no confirm", async () => {
  const page = await openSettings({ game_dir: join(ctx.host.world.home, "game-root") });
  await ctx.host.control(`answer-command describe_reset ${JSON.stringify({ dir: "D:\\", root: true, entries: ["mods", "saves"], foreign: 12 })}`);
  try {
    await page.click(`${PANEL} [data-reset]`);
    await page.waitForSelector("[data-reset-root]");
    assert.equal(await page.textContent("[data-reset-root]"), "Папка игры указана как корень диска. Сброс в таком случае запрещён, выберите отдельную папку.");
    assert.equal(await page.textContent("[data-reset-dir]"), "D:\\");
    assert.equal(await page.isDisabled("[data-reset-confirm]"), true);
    await page.click("[data-reset-cancel]");
    await page.waitForSelector("[data-reset-root]", { state: "detached" });
  } finally {
    await ctx.host.control("clear describe_reset");
  }
  await closePage(page);
});
