// Kicks, anticheat verdicts, crashes, update notices and the access check, driven through
// the launcher's own emitter and commands in the page host.
import { test } from "node:test";
import assert from "node:assert/strict";
import { eventually } from "./harness.mjs";
import { errorMessage, OPEN, playStateIs, serverSays, topmostIsIn, usePlayWorld } from "./play_support.mjs";

const { ctx, screenWith } = usePlayWorld();

test("kicks: reason and actor from JSON, the plain notice otherwise; the switch turns them off", async () => {
  const cases = [
    [{ reason: "Спам в чате", actor: "Mod", at: "2026-01-01T00:00:00Z" }, "Причина: Спам в чате", "Отключил: Mod"],
    ["не JSON", "Причина не указана.", null],
  ];
  const page = await screenWith({});
  for (const [payload, reason, actor] of cases) {
    await ctx.host.control(`text-event player-kicked ${typeof payload === "string" ? payload : JSON.stringify(payload)}`);
    await page.waitForSelector("[data-dialog=kick] > *");
    assert.equal(await page.textContent("[data-dialog=kick] [data-reason]"), reason);
    assert.equal(await page.locator("[data-dialog=kick] [data-actor]").count() ? await page.textContent("[data-dialog=kick] [data-actor]") : null, actor);
    await page.click("[data-dialog=kick] [data-ok]");
    await page.waitForSelector("[data-dialog=kick]", { state: "detached" });
  }
  await page.context().close();
  const off = await screenWith({ features: { show: { kick_modal: false } } });
  await ctx.host.control(`text-event player-kicked {"reason":"x"}`);
  // A later event that is heard shows the first one was delivered and dropped.
  await ctx.host.control(`text-event launch-error Игра уже запущена`);
  await off.waitForSelector("[data-dialog=error] > *");
  assert.equal(await off.locator("[data-dialog=kick]").count(), 0);
  await off.context().close();
});

test("a kick during the review of the rules lies above it", async () => {
  const page = await screenWith({});
  await page.click('[data-item="rules"]');
  await page.waitForSelector("[data-dialog=notice] [data-mode=review]");
  await ctx.host.control(`text-event player-kicked {"reason":"afk"}`);
  await page.waitForSelector("[data-dialog=kick] > *");
  assert.ok(await topmostIsIn(page, "[data-dialog=kick] [data-ok]", "[data-dialog=kick]"));
  await page.context().close();
});

test("anticheat: two verdicts 10 s apart lock the dialog until 30 s after the second", async () => {
  const page = await screenWith({}, { before: (p) => p.clock.install() });
  const violation = (file) => ctx.host.control(`text-event anticheat-violation ${JSON.stringify({ username: "Steve", reason: "x", file })}`);
  await violation("mods/xray.jar");
  await page.waitForSelector("[data-dialog=anticheat] > *");
  assert.equal(await page.locator("[data-dialog=anticheat] [data-dot]").count(), 25);
  assert.equal(await page.textContent("[data-dialog=anticheat] [data-file] b"), "mods/xray.jar");
  await page.clock.runFor(10_000);
  await page.waitForFunction(() => document.querySelector("[data-dialog=anticheat] [data-left]")?.textContent === "20s");
  await violation("");
  await page.waitForFunction(() => document.querySelector("[data-dialog=anticheat] [data-file] b").textContent === "сторонний софт");
  await page.waitForFunction(() => document.querySelector("[data-dialog=anticheat] [data-left]")?.textContent === "30s");
  await page.clock.runFor(29_000);
  await page.waitForFunction(() => document.querySelector("[data-dialog=anticheat] [data-left]")?.textContent === "1s");
  assert.equal(await page.$eval("[data-dialog=anticheat] [data-close]", (b) => b.disabled), true);
  await page.clock.runFor(1_000);
  await page.waitForFunction(() => document.querySelector("[data-dialog=anticheat] [data-close]").textContent === "Понятно (Закрыть)");
  await page.click("[data-dialog=anticheat] [data-close]");
  await page.waitForSelector("[data-dialog=anticheat]", { state: "detached" });
  await page.context().close();
});

test("maintenance while in game offers the close button only", async () => {
  await serverSays(ctx.host, { ...OPEN, mode: "tech" });
  try {
    const page = await screenWith({});
    await ctx.host.control("launch-status 100 Игра запущена");
    await playStateIs(page, "launched");
    assert.equal(await page.textContent("[data-play]"), "В игре");
    await page.waitForFunction(() => document.querySelector("[data-server-pill]")?.dataset.state === "maintenance");
    await page.click("[data-server-pill]");
    await page.waitForSelector("[data-dialog=maintenance] > *");
    assert.deepEqual(await page.$$eval("[data-dialog=maintenance] button", (bs) => bs.map((b) => b.textContent)), ["Закрыть"]);
    await ctx.host.control("game-closed 0");
    await page.waitForFunction(() => document.querySelector("[data-play]").dataset.state !== "launched");
    assert.equal(await page.locator("[data-dialog=crash]").count(), 0, "exit 0 is no crash");
    await page.context().close();
  } finally {
    // The server is open again for the cases after this one.
    await serverSays(ctx.host, OPEN);
  }
});

test("crash panel: the copy reaches the clipboard, a later crash reads copied, a refused copy shows above", async () => {
  const page = await screenWith({}, { context: { timezoneId: "Europe/Moscow", permissions: ["clipboard-read", "clipboard-write"] } });
  await ctx.host.control("game-closed 1");
  await page.waitForSelector("[data-dialog=crash] > *");
  assert.equal(await page.textContent("[data-dialog=crash] [data-copy]"), "Скопировать диагностику");
  await page.click("[data-dialog=crash] [data-copy]");
  await page.waitForFunction(() => document.querySelector("[data-dialog=crash] [data-copy]").textContent === "Лог скопирован ✓");
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.ok(copied.startsWith("=== Tarvelin Diagnostics (launcher v7.0.0) ==="), copied.slice(0, 80));
  await page.click("[data-dialog=crash] [data-close]");
  await page.waitForSelector("[data-dialog=crash]", { state: "detached" });
  await ctx.host.control("game-closed 1");
  await page.waitForSelector("[data-dialog=crash] > *");
  assert.equal(await page.textContent("[data-dialog=crash] [data-copy]"), "Лог скопирован ✓");
  await ctx.host.control("refuse get_crash_diagnostics нет журнала");
  try {
    await page.click("[data-dialog=crash] [data-copy]");
    assert.equal(await errorMessage(page), "нет журнала");
    assert.ok(await topmostIsIn(page, "[data-dialog=error] [data-ok]", "[data-dialog=error]"), "the error lies above the panel");
    await page.keyboard.press("Escape");
    await page.waitForSelector("[data-dialog=error]", { state: "detached" });
    assert.equal(await page.locator("[data-dialog=crash]").count(), 1);
  } finally {
    await ctx.host.control("clear get_crash_diagnostics");
  }
  await page.context().close();
  const off = await screenWith({ features: { show: { crash_dialog: false } } });
  await ctx.host.control("game-closed 1");
  await ctx.host.control("text-event launch-error Игра уже запущена");
  await off.waitForSelector("[data-dialog=error] > *");
  assert.equal(await off.locator("[data-dialog=crash]").count(), 0);
  await off.context().close();
});

test("updated toast by the stored version; the offline banner lies under it", async () => {
  const cases = [
    // stored version (null: none), toast
    ["6.9.0", "Обновлено до 7.0.0"],
    ["v7.0.0", null],
    [null, null],
  ];
  for (const [stored, toast] of cases) {
    const page = await screenWith({}, {
      before: (p) => p.addInitScript((v) => {
        if (sessionStorage.getItem("seeded")) return;
        sessionStorage.setItem("seeded", "1");
        if (v === null) localStorage.removeItem("tarvelin.version.seen");
        else localStorage.setItem("tarvelin.version.seen", v);
      }, stored),
    });
    await page.waitForFunction(() => localStorage.getItem("tarvelin.version.seen") === "7.0.0");
    await eventually(() => page.callsPending === 0);
    if (toast) {
      await page.waitForSelector("[data-dialog=updated] > *");
      assert.equal(await page.textContent("[data-dialog=updated] [data-title]"), toast);
      await page.context().setOffline(true);
      await page.waitForSelector("[data-offline-banner]");
      assert.ok(await topmostIsIn(page, "[data-dialog=updated] [data-title]", "[data-dialog=updated]"));
      await page.context().setOffline(false);
    } else {
      assert.equal(await page.locator("[data-dialog=updated]").count(), 0, String(stored));
    }
    await page.context().close();
  }
});

test("update required: the minimum version, a payload that is no JSON, a refused update", async () => {
  const page = await screenWith({});
  const body = "Сервер больше не пускает эту версию. Обновление займёт минуту, лаунчер перезапустится сам.";
  const cases = [
    ['{"min_version":"7.1.0"}', `${body} Нужна версия 7.1.0 или новее.`],
    ["не JSON", body],
  ];
  for (const [payload, text] of cases) {
    await ctx.host.control(`text-event update-required ${payload}`);
    await page.waitForSelector("[data-dialog=update-required] > *");
    assert.equal(await page.textContent("[data-dialog=update-required] [data-body]"), text);
    await page.click("[data-dialog=update-required] [data-later]");
    await page.waitForSelector("[data-dialog=update-required]", { state: "detached" });
  }
  await ctx.host.control("refuse do_launcher_update Новой версии нет");
  try {
    await ctx.host.control(`text-event update-required {"min_version":"7.1.0"}`);
    await page.click("[data-dialog=update-required] [data-now]");
    await page.waitForSelector("[data-dialog=update-required] [data-error]");
    assert.equal(await page.textContent("[data-dialog=update-required] [data-error]"), "Новой версии нет");
    assert.equal(await page.$eval("[data-dialog=update-required] [data-now]", (b) => [b.disabled, b.textContent].join()), "false,Обновить");
  } finally {
    await ctx.host.control("clear do_launcher_update");
  }
  await page.context().close();
});

test("update access: four failed checks block play; the notice names the failure; online reruns", async () => {
  await ctx.host.control("refuse check_update_access нет сети");
  try {
    const checks = [];
    const page = await screenWith({}, {
      settled: false,
      before: (p) => p.on("request", (r) => r.url().endsWith("/__host/invoke") && r.postData().includes('"check_update_access"') && checks.push(r)),
    });
    // The blocked notice shows once the series has settled: four calls about 3 s apart.
    await page.waitForSelector("[data-dialog=access] [data-mode=blocked]");
    assert.equal(checks.length, 4, "calls of the series");
    assert.equal(await page.textContent("[data-dialog=access] [data-detail]"), "проверка не выполнилась");
    assert.equal(await page.getAttribute("[data-play]", "data-state"), "disabled");
    await page.click("[data-dialog=access] [data-close]");
    await page.waitForSelector("[data-dialog=access]", { state: "detached" });
    // The hint explains and reopens it; no new series starts for that.
    await page.click("text=Данные не получены. Нажмите, чтобы узнать почему");
    await page.waitForSelector("[data-dialog=access] > *");
    assert.equal(checks.length, 4);
    await page.click("[data-dialog=access] [data-close]");
    await ctx.host.control("clear check_update_access");
    await page.context().setOffline(true);
    await page.context().setOffline(false);
    await eventually(() => checks.length === 5, "online reruns the check");
    await page.waitForSelector("[data-dialog=access]", { state: "detached" });
    await page.waitForFunction(() => !document.querySelector("[data-play]").textContent.includes("Проверка"));
    await page.context().close();
  } finally {
    await ctx.host.control("clear check_update_access");
  }
});
