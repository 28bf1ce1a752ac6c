// Every dialog of the page: the keys it answers from the moment it is on the screen, and
// button labels of any length kept inside its frame.
import { test } from "node:test";
import assert from "node:assert/strict";
import { holdFrames, serve } from "./harness.mjs";
import { writeConfig } from "./live_page.mjs";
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
// Pressed in the page: a button pushed out of the window cannot be clicked there.
const pressIn = (selector) => (page) => page.$eval(selector, (b) => b.click());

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

// Button labels of every dialog, replaced through the live document's texts.
const BUTTON_KEYS = [
  "common.ok", "common.close", "common.cancel", "common.save", "common.later",
  "crash.copy", "crash.discord", "maint.tech.decline", "maint.tech.accept", "update.required.now", "update.required.site",
  "anticheat.wait", "update.blocked.retry", "update.blocked.download", "update.blocked.mirror", "update.blocked.help", "settings.change", "settings.verify", "settings.reset", "settings.shortcut", "reset.confirm",
  "memory.change", "memory.accept_risk", "editor.add", "editor.delete", "editor.upload", "editor.publish", "announce.more", "updated.whats_new",
];
const LABELS = [
  ["words", "Очень длинная надпись на кнопке из живого документа, которая никак не помещается в одну строку"],
  ["one word", "Оченьдлиннаянадписьнакнопкебезединогопробелаизживогодокументаникакнепомещающаясяниводнустрокунивширинуокна"],
];

// What of the dialog lies outside its frame: its frame outside the window, a button outside
// the frame (above or below it only where the button sits in a part that scrolls, the frame
// itself included), a label cut inside its button without an ellipsis.
const outsideTheFrame = (page, name, frame) =>
  page.evaluate(([name, frame]) => {
    const dialog = document.querySelector(`[data-dialog='${name}']`);
    const card = dialog.querySelector(frame);
    const c = card.getBoundingClientRect();
    const faults = [];
    if (c.left < 0 || c.top < 0 || c.right > innerWidth + 0.5 || c.bottom > innerHeight + 0.5) faults.push(`frame ${[c.left, c.top, c.right, c.bottom].map(Math.round)}`);
    for (const b of dialog.querySelectorAll("button")) {
      const r = b.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      const what = `button "${b.textContent.slice(0, 24)}" ${[r.left, r.top, r.right, r.bottom].map(Math.round)} in ${[c.left, c.top, c.right, c.bottom].map(Math.round)}`;
      let scrolls = false;
      for (let e = b.parentElement; e; e = e === card ? null : e.parentElement) scrolls ||= /auto|scroll/.test(getComputedStyle(e).overflowY);
      if (r.left < c.left - 0.5 || r.right > c.right + 0.5) faults.push(what);
      else if (!scrolls && (r.top < c.top - 0.5 || r.bottom > c.bottom + 0.5)) faults.push(what);
      else if (b.scrollWidth > b.clientWidth + 1 && getComputedStyle(b).textOverflow !== "ellipsis") faults.push(`${what}: label cut`);
    }
    return faults;
  }, [name, frame]);

test("long button labels from the live document stay inside every dialog's frame", async () => {
  const GDPR = (enabled, label) => ({
    version: 3, enabled, title: "Правила сервера",
    rules: { title: "Правила", subtitle: "", items: ["Не читерить"] }, privacy: { title: "Данные", paragraphs: ["Мы храним ник."] },
    support: { text: "Вопросы:", url: `https://support.example/${"очень-длинный-адрес-".repeat(6)}` },
    ui: { accept_label: label, decline_label: label },
  });
  const serveNotice = (notice) => ctx.host.control(`answer GET dl.tarvelin.test /GDPR.json 200 ${JSON.stringify(notice)}`);
  await serve(ctx.host, "dl.tarvelin.test", "/changelog.json", "application/json", JSON.stringify({ versions: [{ version: "7.0.0", date: "2026-05-01", changes: ["Новое"], author: "Кира" }], telegram: "https://t.me/author" }));
  const faults = [];
  const look = async (page, kind, name, frame) => faults.push(...(await outsideTheFrame(page, name, frame)).map((f) => `${kind}, ${name}: ${f}`));
  try {
    for (const [kind, label] of LABELS) {
      const ui = Object.fromEntries(BUTTON_KEYS.map((k) => [k, label]));
      // At the first start the notice asks for consent with its own labels.
      await serveNotice(GDPR(true, label));
      const consent = await screenWith({ ui });
      await consent.waitForSelector("[data-dialog=notice] [data-mode=consent]");
      await look(consent, kind, "notice", "[role=dialog]");
      await consent.context().close();
      await serveNotice(GDPR(false, label));

      // Update checks that keep failing leave the access notice, blocked, with five buttons.
      await ctx.host.control("refuse check_update_access нет сети");
      try {
        const blocked = await screenWith({ ui }, { settled: false });
        await blocked.waitForSelector("[data-dialog=access] [data-mode=blocked]");
        await look(blocked, kind, "access", "[role=dialog]");
        await blocked.context().close();
      } finally {
        await ctx.host.control("clear check_update_access");
      }

      await ctx.host.control("news-editor");
      await serverSays(ctx.host, { ...OPEN, mode: "tech" });
      writeConfig(ctx, { memory_mb: 3584 });
      // An older version stored for this page announces the update in the toast.
      const seenBefore = (p) =>
        p.addInitScript(() => {
          if (sessionStorage.getItem("seeded")) return;
          sessionStorage.setItem("seeded", "1");
          localStorage.setItem("tarvelin.version.seen", "6.9.0");
        });
      const doc = { ui, timings: { updated_toast_sec: 60 }, announcements: [{ id: `long ${kind}`, text: "объявление", button: label, url: "https://news.example/a", url_label: label }] };
      const page = await screenWith(doc, { before: seenBefore });
      await page.waitForSelector("[data-announcement]");
      await look(page, kind, "announcement", "[role=dialog]");
      await pressIn("[data-announcement-dismiss]")(page);
      await page.waitForSelector("[data-dialog=updated] [data-toast]");
      await look(page, kind, "updated", "[data-toast]");
      await page.waitForFunction(() => document.querySelector("[data-server-pill]")?.dataset.state === "maintenance");
      // dialog, what opens it, its frame, what closes it
      const rows = [
        ["error", openByEvent("text-event launch-error Игра уже запущена"), "[data-card]", "[data-dialog=error] [data-ok]"],
        ["crash", openByEvent("game-closed 1"), "[role=dialog]", "[data-dialog=crash] [data-close]"],
        ["kick", openByEvent(`text-event player-kicked {"reason":"afk"}`), "[role=dialog]", "[data-dialog=kick] [data-ok]"],
        ["update-required", openByEvent(`text-event update-required {"min_version":"7.1.0"}`), "[role=dialog]", "[data-dialog=update-required] [data-later]"],
        ["maintenance", pressIn("[data-server-pill]"), "[role=dialog]", "[data-dialog=maintenance] [data-close]"],
        ["changelog", pressIn("[data-item='changelog']"), "[role=dialog]", "[data-changelog-close]"],
        ["notice", () => page.evaluate(() => window.dispatchEvent(new Event("open-terms"))), "[role=dialog]", "[data-dialog=notice] [data-close]"],
        ["SettingsPanel", pressIn("[data-item='settings']"), "[data-settings]", null],
        ["ResetConfirmDialog", pressIn("[data-dialog=SettingsPanel] [data-reset]"), "[data-backdrop] > div", "[data-reset-cancel]"],
        // Saving asks about the risk only once the panel holds the stored, critical amount; a save
        // pressed while the record still loads would just save and close.
        ["MemoryRiskDialog", async (p) => {
          await p.waitForSelector("[data-dialog=SettingsPanel] [data-settings=loaded] [data-memory-value][data-critical=true]");
          await pressIn("[data-dialog=SettingsPanel] [data-save]")(p);
        }, "[data-backdrop] > div", "[data-risk-change]"],
        ["SettingsPanel", async () => {}, "[data-settings]", "[data-dialog=SettingsPanel] [data-close]"],
        ["NewsEditor", pressIn("[data-item='news_editor']"), "[data-news-editor]", "[data-dialog=NewsEditor] [data-editor-close]"],
      ];
      for (const [name, open, frame, closer] of rows) {
        await open(page);
        await page.waitForSelector(`[data-dialog='${name}'] ${frame}`);
        if (name === "changelog") await page.waitForSelector("[data-author-telegram]");
        if (name === "NewsEditor") await page.waitForSelector("[data-news-editor=loaded]");
        await look(page, kind, name, frame);
        if (!closer) continue;
        await pressIn(closer)(page);
        await page.waitForSelector(`[data-dialog='${name}']`, { state: "detached" });
      }
      await ctx.host.control(`answer POST ${GATE} /api/v1/session/check 403 ${JSON.stringify(BAN)}`);
      await ctx.host.control(`text-event hwid-banned ${JSON.stringify(BAN)}`);
      await page.waitForSelector("[data-dialog=ban] [role=alertdialog]");
      await look(page, kind, "ban", "[role=alertdialog]");
      await pressIn("[data-dialog=ban] [data-ok]")(page);
      await ctx.host.control(`answer POST ${GATE} /api/v1/session/check 200 {}`);
      await ctx.host.control(`text-event anticheat-violation {"file":"mods/x.jar"}`);
      await page.waitForSelector("[data-dialog=anticheat] [role=alertdialog]");
      await look(page, kind, "anticheat", "[role=alertdialog]");
      await page.context().close();
    }
  } finally {
    await ctx.host.control(`answer POST ${GATE} /api/v1/session/check 200 {}`);
    await serverSays(ctx.host, OPEN);
    await ctx.host.control("route dl.tarvelin.test /GDPR.json 404");
  }
  assert.deepEqual(faults, []);
});
