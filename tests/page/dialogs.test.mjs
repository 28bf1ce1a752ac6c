// Every dialog of the page: the keys it answers from the moment it is on the screen, and
// button labels of any length kept inside its frame.
import { test } from "node:test";
import assert from "node:assert/strict";
import { holdFrames } from "./harness.mjs";
import { OPEN, serverSays, usePlayWorld } from "./play_support.mjs";

const { ctx, screenWith } = usePlayWorld();
const GATE = "gate.tarvelin.test";
const BAN = { status: "hwid_banned", nicks: "Steve", reason: "читы", permanent: 1 };

// Sends Escape the moment `selector` is in the document: before the browser has drawn a frame
// of the new dialog, and before any effect left for after that frame has run.
const escapeOnInsert = (page, selector) =>
  page.evaluate((s) => {
    window.__escape = { sent: false };
    const watch = new MutationObserver(() => {
      if (!document.querySelector(s)) return;
      watch.disconnect();
      (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", code: "Escape", bubbles: true, cancelable: true }));
      window.__escape.sent = true;
    });
    watch.observe(document.body, { childList: true, subtree: true });
  }, selector);

// Lets the held frames go and waits until one has been drawn, so that every effect is in place.
const releaseFrames = (page) =>
  page.evaluate(() => {
    window.__frames.release();
    return new Promise((r) => requestAnimationFrame(() => setTimeout(r)));
  });

const openByEvent = (line) => () => ctx.host.control(line);
const openByClick = (selector) => (page) => page.click(selector);

test("Escape from the first render: the dialogs that close on it do, the others stay", async () => {
  // The editor's answers set every auth answer back to its default: the status goes after.
  await ctx.host.control("news-editor");
  await serverSays(ctx.host, { ...OPEN, mode: "tech" });
  const page = await screenWith({}, { before: holdFrames });
  await page.waitForFunction(() => document.querySelector("[data-server-pill]")?.dataset.state === "maintenance");
  // Escape closes: null in the last column. Otherwise the button that closes it; Escape,
  // sent at once and again once every effect has run, leaves it open.
  const rows = [
    ["error", openByEvent("text-event launch-error Игра уже запущена"), "error", null],
    ["changelog", openByClick("[data-item='changelog']"), "changelog", null],
    ["crash panel", openByEvent("game-closed 1"), "crash", "[data-dialog=crash] [data-close]"],
    ["kick", openByEvent(`text-event player-kicked {"reason":"afk"}`), "kick", "[data-dialog=kick] [data-ok]"],
    ["update", openByEvent(`text-event update-required {"min_version":"7.1.0"}`), "update-required", "[data-dialog=update-required] [data-later]"],
    ["maintenance", openByClick("[data-server-pill]"), "maintenance", "[data-dialog=maintenance] [data-close]"],
    ["notice", () => page.evaluate(() => window.dispatchEvent(new Event("open-terms"))), "notice", "[data-dialog=notice] [data-close]"],
    ["settings", openByClick("[data-item='settings']"), "SettingsPanel", "[data-dialog=SettingsPanel] [data-close]"],
    ["editor", openByClick("[data-item='news_editor']"), "NewsEditor", "[data-dialog=NewsEditor] [data-editor-close]"],
    // The auth service says the same as the event, so the page's own ban check keeps it.
    ["ban", async () => {
      await ctx.host.control(`answer POST ${GATE} /api/v1/session/check 403 ${JSON.stringify(BAN)}`);
      await ctx.host.control(`text-event hwid-banned ${JSON.stringify(BAN)}`);
    }, "ban", "[data-dialog=ban] [data-ok]"],
  ];
  try {
    for (const [what, open, name, closer] of rows) {
      const dialog = `[data-dialog='${name}']`;
      await page.evaluate(() => (window.__frames.hold = true));
      await escapeOnInsert(page, `${dialog} > *`);
      await open(page);
      await page.waitForFunction(() => window.__escape.sent, null, { polling: 50 });
      // The key's handler has run; what it changed is drawn in the same task.
      assert.equal(await page.locator(dialog).count(), closer ? 1 : 0, `${what}: Escape at its first render`);
      await releaseFrames(page);
      if (!closer) continue;
      await page.keyboard.press("Escape");
      assert.equal(await page.locator(dialog).count(), 1, `${what}: Escape once drawn`);
      await page.click(closer);
      await page.waitForSelector(dialog, { state: "detached" });
    }
    // An error of the crash panel's copy lies above the panel at its layer; Escape closes the
    // error only.
    await ctx.host.control("game-closed 1");
    await page.waitForSelector("[data-dialog=crash] > *");
    await ctx.host.control("refuse get_crash_diagnostics нет журнала");
    await page.evaluate(() => (window.__frames.hold = true));
    await escapeOnInsert(page, "[data-dialog=error] > *");
    await page.click("[data-dialog=crash] [data-copy]");
    await page.waitForFunction(() => window.__escape.sent, null, { polling: 50 });
    assert.deepEqual(await Promise.all(["error", "crash"].map((n) => page.locator(`[data-dialog=${n}]`).count())), [0, 1], "the error over the crash panel");
    await releaseFrames(page);
  } finally {
    await ctx.host.control("clear get_crash_diagnostics");
    await ctx.host.control(`answer POST ${GATE} /api/v1/session/check 200 {}`);
    await serverSays(ctx.host, OPEN);
  }
  await page.context().close();

  // The two that take the whole screen for themselves: the anticheat verdict and an
  // announcement.
  const announced = await screenWith({ announcements: [{ id: "a", text: "объявление" }] }, { before: holdFrames });
  await announced.waitForSelector("[data-announcement='a']");
  await announced.keyboard.press("Escape");
  assert.equal(await announced.locator("[data-announcement='a']").count(), 1, "announcement: Escape");
  await announced.evaluate(() => (window.__frames.hold = true));
  await escapeOnInsert(announced, "[data-dialog=anticheat] > *");
  await ctx.host.control(`text-event anticheat-violation {"file":"mods/x.jar"}`);
  await announced.waitForFunction(() => window.__escape.sent, null, { polling: 50 });
  await releaseFrames(announced);
  await announced.keyboard.press("Escape");
  assert.equal(await announced.locator("[data-dialog=anticheat]").count(), 1, "anticheat: Escape");
  await announced.context().close();
});
