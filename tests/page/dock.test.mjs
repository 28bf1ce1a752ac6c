// The play dock against the real back end and the service double: the server status
// documents, the banner, the device-ban check, the button's looks and the progress redraws.
import { test } from "node:test";
import assert from "node:assert/strict";
import { animationsEnded, decodePng, eventually } from "./harness.mjs";
import { authBans, deviceCheckAnswered, errorMessage, hintText, OPEN, playStateIs, serverSays, topmostIsIn, typeNick, usePlayWorld } from "./play_support.mjs";

const { ctx, screenWith } = usePlayWorld();
const gate = "gate.tarvelin.test";

// Runs `steps` while the page's start_game is answered at once without starting a launch: the
// launch the page shows stays loading for as long as the case sends its progress. (A real
// launch would end on its own, its error covering the dock at a moment the machine's load
// chooses.)
async function withLaunchHeld(steps) {
  await ctx.host.control("answer-command start_game null");
  try {
    await steps();
  } finally {
    await ctx.host.control("clear start_game");
  }
}


test("server status documents: pill, hint and what a press opens", async () => {
  const cases = [
    // status document (null: every source fails), pill, hint, dialog after a press
    [{ ...OPEN, guard: false }, "online", "Сервер не отвечает. Нажмите, чтобы узнать почему", "unreachable"],
    [{ ...OPEN, mode: "tech", note: "До 18:00" }, "maintenance", "Идут технические работы. Нажмите, чтобы узнать подробности", "tech"],
    [{ ...OPEN, mode: "off" }, "offline", "Вход закрыт администрацией. Нажмите, чтобы узнать подробности", "off"],
    [null, "checking", "Сервер не отвечает. Нажмите, чтобы узнать почему", "unreachable"],
  ];
  for (const [doc, pill, hint, dialog] of cases) {
    if (doc) await serverSays(ctx.host, doc);
    else await ctx.host.control(`route ${gate} /api/v1/server 500`);
    const page = await screenWith({});
    await typeNick(page, "Steve");
    await page.waitForFunction(([p]) => document.querySelector("[data-server-pill]")?.dataset.state === p, [pill]);
    await eventually(async () => (await hintText(page)) === hint, `hint ${hint}`);
    if (pill === "maintenance") assert.equal(await page.textContent("[data-server-pill]"), "Тех. работы");
    await page.click("[data-play]");
    await page.waitForSelector(`[data-dialog=maintenance] [data-mode=${dialog}]`);
    if (dialog === "tech") {
      assert.equal(await page.textContent("[data-dialog=maintenance] [data-note]"), "До 18:00");
      await page.evaluate(() => window.addEventListener("play-started", () => (window.__played = true)));
      await page.click("[data-dialog=maintenance] [data-accept]");
      await page.waitForFunction(() => window.__played === true);
      // The launch then fails (no build is served); its end is awaited so that its error
      // reaches this page and not the next one.
      await errorMessage(page);
      await playStateIs(page, "idle");
    } else {
      assert.equal(await page.textContent("[data-dialog=maintenance] [data-close]"), "Закрыть");
      await page.click("[data-dialog=maintenance] [data-close]");
      await page.waitForSelector("[data-dialog=maintenance]", { state: "detached" });
    }
    await page.context().close();
  }
  await serverSays(ctx.host, OPEN);
});

test("a banner with a three-digit colour uses it at both alphas", async () => {
  const page = await screenWith({ banner: { text: "Ивент в субботу", color: "#f80" } });
  await page.waitForSelector("[data-banner]");
  const look = await page.$eval("[data-banner]", (e) => [getComputedStyle(e).backgroundColor, getComputedStyle(e).borderColor]);
  assert.deepEqual(look, ["rgba(255, 136, 0, 0.15)", "rgba(255, 136, 0, 0.45)"]);
  await page.context().close();
});

test("device bans: label, dialog times in Moscow, forever, and a null check clears", async () => {
  await serverSays(ctx.host, OPEN);
  const cases = [
    [{ date_end: "1767225600000", permanent: 0 }, "Бан · истекает 01.01.2026", "ВЫ ЗАБАНЕНЫ", "01.01.2026, 03:00"],
    [{ date_end: "", permanent: 0 }, "Бан · истекает никогда", "ВЫ ЗАБАНЕНЫ НАВСЕГДА!", "никогда, блокировка бессрочная"],
  ];
  for (const [end, label, title, until] of cases) {
    const ban = { status: "hwid_banned", nicks: "Steve, Alex", reason: "читы", actor: "Mod", ...end };
    await authBans(ctx.host, ban);
    const page = await screenWith({});
    await typeNick(page, "Steve");
    await page.waitForFunction(([l]) => document.querySelector("[data-play]").textContent.startsWith(l), [label]);
    assert.equal(await page.getAttribute("[data-play]", "data-state"), "banned");
    await page.click("[data-play]");
    await page.waitForSelector("[data-dialog=ban] > *");
    assert.equal(await page.textContent("[data-dialog=ban] [data-title]"), `⛔ ${title}`);
    assert.equal(await page.textContent("[data-dialog=ban] [data-row=until] span:last-child"), until);
    assert.match(await page.textContent("[data-dialog=ban] [data-device]"), /С него играл Steve, Alex\. Вход другим ником тоже не сработает\.$/);
    await page.click("[data-dialog=ban] [data-ok]");
    // The next check answers no ban: the button is a play button again.
    await authBans(ctx.host, null);
    await typeNick(page, "Steve2");
    await playStateIs(page, "idle");
    await page.context().close();
  }
});

test("a ban event during a failed launch lies above the error dialog", async () => {
  // The auth service says the same as the event: the page's own ban check, which may answer
  // right after the event, would otherwise clear the ban and close its dialog.
  const ban = { status: "hwid_banned", nicks: "Steve", permanent: 1 };
  await authBans(ctx.host, ban);
  try {
    const page = await screenWith({});
    await ctx.host.control("text-event launch-error Ошибка соединения: curl");
    await page.waitForSelector("[data-dialog=error] > *");
    await ctx.host.control(`text-event hwid-banned ${JSON.stringify(ban)}`);
    await page.waitForSelector("[data-dialog=ban] > *");
    assert.ok(await topmostIsIn(page, "[data-dialog=ban] [data-ok]", "[data-dialog=ban]"));
    await page.click("[data-dialog=ban] [data-ok]");
    assert.ok(await topmostIsIn(page, "[data-dialog=error] [data-ok]", "[data-dialog=error]"));
    // A press in the card keeps the dialog; one on the backdrop closes it.
    await page.click("[data-dialog=error] [data-message]");
    assert.equal(await page.locator("[data-dialog=error]").count(), 1);
    await page.mouse.click(5, 5);
    await page.waitForSelector("[data-dialog=error]", { state: "detached" });
    await page.context().close();
  } finally {
    await authBans(ctx.host, null);
  }
});

// The mean colour of an element's box in a screenshot of the page, once what fades or moves
// in has come to rest.
async function meanColour(page, selector) {
  await animationsEnded(page, selector);
  const box = await page.$eval(selector, (e) => {
    const r = e.getBoundingClientRect();
    return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };
  });
  const shot = decodePng(await page.screenshot());
  const sum = [0, 0, 0];
  let n = 0;
  for (let y = box.y + 4; y < box.y + box.h - 4; y += 2) {
    for (let x = box.x + 8; x < box.x + box.w - 8; x += 2) {
      const p = shot.pixel(x, y);
      for (let i = 0; i < 3; i++) sum[i] += p[i];
      n++;
    }
  }
  return sum.map((v) => v / n);
}

test("screenshots: the play button's looks, the ban dialog and the anticheat layer by region", async () => {
  await serverSays(ctx.host, OPEN);
  await authBans(ctx.host, null);
  const page = await screenWith({});
  await typeNick(page, "Steve");
  await playStateIs(page, "idle");
  // The check of the typed name answers "no ban" before the ban event below is sent.
  await deviceCheckAnswered(page, "Steve");
  await page.mouse.move(0, 0);
  const idle = await meanColour(page, "[data-play]");
  let loading, launched, banDialog, banned, layer;
  // The launch stays loading while the host reports progress.
  await withLaunchHeld(async () => {
    await page.click("[data-play]");
    await playStateIs(page, "loading");
    await ctx.host.control("launch-status 50 Скачивание");
    await page.waitForFunction(() => document.querySelector("[data-play] [data-progress]")?.dataset.progress === "50");
    await page.mouse.move(0, 0);
    // The fill eases to its width.
    await page.waitForFunction(() => {
      const e = document.querySelector("[data-play] [data-progress]");
      return Math.abs(e.getBoundingClientRect().width / e.parentElement.getBoundingClientRect().width - 0.5) < 0.02;
    });
    loading = await meanColour(page, "[data-play] [data-progress]");
    await ctx.host.control("launch-status 100 Игра запущена");
    await playStateIs(page, "launched");
    launched = await meanColour(page, "[data-play]");
    // From here on the auth service says what the event says: a check of the page answering
    // meanwhile keeps the ban instead of clearing it.
    const ban = { status: "hwid_banned", nicks: "Steve", reason: "читы", permanent: 1 };
    await authBans(ctx.host, ban);
    try {
      await eventually(() => page.callsPending === 0, "the page's calls answered");
      await ctx.host.control(`text-event hwid-banned ${JSON.stringify(ban)}`);
      await page.waitForSelector("[data-dialog=ban] > *");
      banDialog = await meanColour(page, "[data-dialog=ban] [role=alertdialog]");
      await page.click("[data-dialog=ban] [data-ok]");
      await playStateIs(page, "banned");
      await page.mouse.move(0, 0);
      banned = await meanColour(page, "[data-play]");
      await ctx.host.control(`text-event anticheat-violation {"file":"mods/x.jar"}`);
      await page.waitForSelector("[data-dialog=anticheat] > *");
      await animationsEnded(page, "[data-dialog=anticheat] > *");
      layer = decodePng(await page.screenshot()).pixel(20, 20);
      await page.context().close();
    } finally {
      await authBans(ctx.host, null);
    }
  });
  const disabledPage = await screenWith({});
  await typeNick(disabledPage, "ab");
  await playStateIs(disabledPage, "disabled");
  await disabledPage.mouse.move(0, 0);
  const disabled = await meanColour(disabledPage, "[data-play]");
  await disabledPage.context().close();
  const [r, g, b] = [0, 1, 2];
  const looks = [
    ["launched is green", launched[g] > launched[r] + 40 && launched[g] > launched[b] + 40],
    ["banned is red", banned[r] > banned[g] + 30 && banned[r] > banned[b] + 30],
    ["the loading fill is sky blue", loading[b] > loading[r] + 20],
    ["idle is neutral glass", Math.abs(idle[r] - idle[b]) < 30 && Math.abs(idle[r] - idle[g]) < 30],
    ["disabled is darker than idle", disabled[r] + disabled[g] + disabled[b] < idle[r] + idle[g] + idle[b]],
    ["the ban dialog is dark red", banDialog[r] > banDialog[g] + 8 && banDialog[r] < 120],
    ["the anticheat layer is nearly black", layer[r] < 40 && layer[g] < 30 && layer[b] < 30],
  ];
  for (const [what, holds] of looks) assert.ok(holds, `${what}: ${JSON.stringify({ idle, loading, launched, banned, disabled, banDialog, layer })}`);
});

test("speed: progress events redraw the dock only; the frame intervals and long tasks of the run are reported", async () => {
  await serverSays(ctx.host, OPEN);
  await authBans(ctx.host, null);
  const page = await screenWith({});
  await typeNick(page, "Steve");
  await playStateIs(page, "idle");
  // The launch stays loading through the whole run of progress events.
  await withLaunchHeld(async () => {
    await page.click("[data-play]");
    await playStateIs(page, "loading");
    // Frames and long tasks are sampled for the whole run of progress events, which the host
    // sends meanwhile; mutations outside the dock are collected as they come. The timings are
    // printed for the record, not judged: a test on a shared machine cannot hold them.
    await page.evaluate(() => {
      const s = (window.__speed = { frames: [], longTasks: [], outside: [] });
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) s.longTasks.push(e.duration);
      }).observe({ type: "longtask" });
      new MutationObserver((records) => {
        for (const r of records) {
          const el = r.target.nodeType === 1 ? r.target : r.target.parentElement;
          if (!el?.closest("[data-dock]")) s.outside.push(`${r.type} ${el?.tagName} ${el?.className} ${r.attributeName ?? ""}`);
        }
      }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
      let last = performance.now();
      const frame = (now) => {
        s.frames.push(now - last);
        last = now;
        requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    });
    for (let p = 2; p <= 98; p += 2) await ctx.host.control(`launch-status ${p} Скачивание файлов`);
    await page.waitForFunction(() => document.querySelector("[data-play] [data-progress]")?.dataset.progress === "98");
    const speed = await page.evaluate(() => window.__speed);
    const frames = speed.frames.slice(1).sort((a, b) => a - b);
    const p95 = frames.length ? frames[Math.floor(frames.length * 0.95)].toFixed(1) : "n/a";
    console.log(`speed: ${frames.length + 1} frames during 49 progress events, p95 frame interval ${p95} ms, long tasks ${JSON.stringify(speed.longTasks)}, mutations outside the dock ${JSON.stringify(speed.outside)}`);
    assert.deepEqual(speed.outside, [], "mutations outside the dock");
    await page.context().close();
  });
});
