// The security notice against the back end: consent at start, the two records of an
// acceptance, decline, and review from the rules item.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { consoleLine, eventually } from "./harness.mjs";
import { findFile, usePlayWorld, readConfig, typeNick } from "./play_support.mjs";

const { ctx, screenWith } = usePlayWorld();

const NOTICE = {
  version: 3,
  enabled: true,
  title: "Правила сервера",
  rules: { title: "Правила", subtitle: "Коротко", items: ["Не читерить", "  ⚠ Бан за X-ray"] },
  privacy: { title: "Данные", paragraphs: ["Мы храним ник."] },
  support: { text: "Вопросы:", url: "https://support.example/help" },
  ui: { accept_label: "", decline_label: "Выйти" },
};

async function serveNotice(notice) {
  await ctx.host.control(`answer GET dl.tarvelin.test /GDPR.json 200 ${JSON.stringify(notice)}`);
}

const marker = () => findFile(ctx.host.world.home, ".notice_accepted");

test("a disabled notice shows only on the rules item; the review has one close button", async () => {
  await serveNotice({ ...NOTICE, enabled: false });
  const page = await screenWith({});
  await page.waitForSelector("[data-version]");
  await eventually(() => page.callsPending === 0);
  assert.equal(await page.locator("[data-dialog=notice]").count(), 0);
  await page.click('[data-item="rules"]');
  await page.waitForSelector("[data-dialog=notice] [data-mode=review]");
  assert.deepEqual(await page.$$eval("[data-dialog=notice] [data-mode] > div:last-child button", (bs) => bs.map((b) => b.textContent)), ["Закрыть"]);
  assert.equal(await page.textContent("[data-dialog=notice] [data-callout]"), "  ⚠ Бан за X-ray");
  await page.click("[data-dialog=notice] [data-support] button");
  await eventually(async () => (await ctx.host.query("opened")).includes("https://support.example/help"));
  await page.click("[data-dialog=notice] [data-close]");
  await page.waitForSelector("[data-dialog=notice]", { state: "detached" });
  await page.context().close();
});

test("a failing save keeps the dialog and writes no marker", async () => {
  await serveNotice(NOTICE);
  await ctx.host.control("refuse save_config диск только для чтения");
  try {
    const page = await screenWith({});
    await page.waitForSelector("[data-dialog=notice] [data-mode=consent]");
    assert.equal(await page.textContent("[data-dialog=notice] [data-accept]"), "Принимаю");
    assert.equal(await page.textContent("[data-dialog=notice] [data-decline]"), "Выйти");
    await page.click("[data-dialog=notice] [data-accept]");
    await consoleLine(page, "[SecurityNotice] Не удалось сохранить отметку:");
    await page.waitForFunction(() => !document.querySelector("[data-dialog=notice] [data-accept]").disabled);
    assert.equal(marker(), undefined);
    await page.context().close();
  } finally {
    await ctx.host.control("clear save_config");
  }
});

test("decline ends the launcher with exit code 0", async () => {
  await serveNotice(NOTICE);
  const page = await screenWith({});
  await page.waitForSelector("[data-dialog=notice] [data-mode=consent]");
  await page.click("[data-dialog=notice] [data-decline]");
  await eventually(async () => (await ctx.host.query("window")).exit_code === 0, "exit 0 asked");
  await page.context().close();
});

test("accept writes the flag and the marker; a later name keeps the flag; a reload asks nothing", async () => {
  await serveNotice(NOTICE);
  const page = await screenWith({});
  await page.waitForSelector("[data-dialog=notice] [data-mode=consent]");
  await page.click("[data-dialog=notice] [data-accept]");
  await page.waitForSelector("[data-dialog=notice]", { state: "detached" });
  assert.ok(marker() && existsSync(marker()), "marker written");
  assert.equal(readConfig(ctx.host).security_notice_accepted, true);
  await eventually(() => page.callsPending === 0);
  await typeNick(page, "Accepted");
  await eventually(() => readConfig(ctx.host)?.username === "Accepted");
  assert.equal(readConfig(ctx.host).security_notice_accepted, true, "the name's save kept the flag");
  await page.reload();
  await page.waitForSelector("[data-version]");
  await eventually(() => page.callsPending === 0);
  assert.equal(await page.locator("[data-dialog=notice]").count(), 0);
  // A player who accepted before counts as having used the launcher: a first run without
  // the version marker announces the version.
  await page.evaluate(() => localStorage.removeItem("tarvelin.version.seen"));
  await page.reload();
  await page.waitForSelector("[data-dialog=updated] > *");
  assert.equal(await page.textContent("[data-dialog=updated] [data-title]"), "Обновлено до 7.0.0");
  await page.context().close();
});
