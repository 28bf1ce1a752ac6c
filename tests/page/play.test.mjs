// The launch state against the real back end and the service double: the nickname, its rules
// and its saving, the error dialog of a refused launch.
import { test } from "node:test";
import assert from "node:assert/strict";
import { eventually, openPage } from "./harness.mjs";
import { commandLog, errorMessage, hintText, OPEN, playStateIs, readConfig, serverSays, typeNick, usePlayWorld } from "./play_support.mjs";

const { ctx, screenWith } = usePlayWorld();


test("nickname rules: the live minimum decides validity, the press explains an invalid name", async () => {
  await serverSays(ctx.host, OPEN);
  const cases = [
    // minimum, typed, look, state, hint
    [2, "ab", "valid", "idle", null],
    [5, "abcd", "error", "disabled", "Минимум 5 символа"],
  ];
  for (const [min, typed, look, state, hint] of cases) {
    const page = await screenWith({ launch: { nick_min: min } });
    await typeNick(page, typed);
    await page.waitForFunction(([l]) => document.querySelector("[data-nick-pill]").dataset.look === l, [look]);
    await playStateIs(page, state);
    assert.equal(await hintText(page), hint, `hint for ${typed}`);
    if (look === "error") {
      assert.equal(await page.getAttribute("[data-play]", "aria-disabled"), "true");
      assert.equal(await page.$eval("[data-nick-pill]", (e) => getComputedStyle(e).borderColor), "rgba(239, 68, 68, 0.55)");
      // Enter still runs the press, which ends in the play action's check.
      await page.press("[data-nick]", "Enter");
      assert.equal(await errorMessage(page), "Минимум 5 символа");
    }
    await page.context().close();
  }
});

test("blanks: no error, no play; Enter asks for a nickname; the field stops at 16 characters", async () => {
  await serverSays(ctx.host, OPEN);
  const page = await screenWith({});
  await typeNick(page, "   ");
  await eventually(async () => (await hintText(page)) === "Введите никнейм", "the blank hint");
  assert.equal(await page.getAttribute("[data-nick-pill]", "data-look"), "plain");
  assert.equal(await page.getAttribute("[data-play]", "aria-disabled"), "true");
  await page.press("[data-nick]", "Enter");
    assert.equal(await errorMessage(page), "Введите никнейм перед запуском");
  await page.keyboard.press("Escape");
  await page.waitForSelector("[data-dialog=error]", { state: "detached" });
  await typeNick(page, "");
  await page.type("[data-nick]", "abcdefghijklmnopq");
  assert.equal(await page.inputValue("[data-nick]"), "abcdefghijklmnop");
  await page.context().close();
});

test("a valid nickname is saved and comes back after a reload; other settings stay", async () => {
  const page = await screenWith({});
  await typeNick(page, "abc");
  await eventually(() => readConfig(ctx.host)?.username === "abc", "config.json holds abc");
  await page.reload();
  await page.waitForFunction(() => document.querySelector("[data-nick]")?.value === "abc");
  await page.context().close();
});

test("nothing is saved before the settings have answered; the typed name is saved after", async () => {
  // A setting the built-in record does not have: a save of that record would drop it.
  const warm = await screenWith({});
  await warm.evaluate(async () => {
    const config = await window.__TARVELIN__.invoke("get_config", {});
    await window.__TARVELIN__.invoke("save_config", { config: { ...config, username: "Before", send_crash_reports: false } });
  });
  await warm.context().close();
  await ctx.host.control("delay get_config 2500");
  try {
    const order = [];
    const page = await openPage(ctx.chrome.browser, ctx.host, {
      before: (p) => {
        p.on("request", (r) => r.url().endsWith("/__host/invoke") && r.postData().includes('"save_config"') && order.push("save"));
        p.on("response", (r) => r.url().endsWith("/__host/invoke") && r.request().postData().includes('"get_config"') && order.push("settings"));
      },
    });
    await page.waitForSelector("[data-nick]");
    await typeNick(page, "Typed");
    // The browser's reports of the calls may reach this process after the file is written.
    await eventually(() => readConfig(ctx.host)?.username === "Typed" && order.includes("save"), "the typed name saved");
    assert.equal(order[0], "settings", order.join(","));
    assert.equal(readConfig(ctx.host).send_crash_reports, false);
    assert.equal(await page.inputValue("[data-nick]"), "Typed");
    await page.context().close();
  } finally {
    await ctx.host.control("clear get_config");
  }
});

test("during a game-folder move a typed name waits; the move's end reloads the settings, then saves it", async () => {
  const page = await screenWith({});
  // The log starts before the first save: the browser's report of that save's call may reach
  // this process after the file is written, and must not count as a call of the move.
  const calls = commandLog(page);
  await typeNick(page, "BeforeMove");
  await eventually(() => readConfig(ctx.host)?.username === "BeforeMove" && calls.includes("save_config") && page.callsPending === 0, "BeforeMove saved");
  calls.length = 0;
  await ctx.host.control(`text-event relocate-status ${JSON.stringify({ phase: "copy", progress: 10, detail: "", done: false, error: null })}`);
  // The move's own events are heard before the typing goes on: a later launch event shows it.
  await ctx.host.control("text-event launch-error Игра уже запущена");
  await errorMessage(page);
  await page.keyboard.press("Escape");
  await typeNick(page, "DuringMove");
  await ctx.host.control(`text-event relocate-status ${JSON.stringify({ phase: "done", progress: 100, detail: "/x", done: true, error: null })}`);
  await eventually(() => readConfig(ctx.host)?.username === "DuringMove" && calls.includes("save_config"), "the pending name saved");
  await eventually(() => page.callsPending === 0, "the page's calls answered");
  // One read of the settings after the move, then the save; the field keeps the typed name.
  assert.deepEqual(calls.filter((c) => c === "get_config" || c === "save_config"), ["get_config", "save_config"], calls.join(","));
  assert.equal(await page.inputValue("[data-nick]"), "DuringMove");
  await page.context().close();
});

test("emergency start: idle while update access is still checking, no server asked at the press", async () => {
  await ctx.host.control("delay check_update_access 60000");
  try {
    const page = await screenWith({ launch: { emergency_start: true } }, { settled: false });
    await typeNick(page, "Steve");
    await playStateIs(page, "idle");
    assert.equal(await hintText(page), "Аварийный режим: запуск без проверки серверов");
    const calls = commandLog(page);
    await page.click("[data-play]");
    await eventually(() => calls.includes("start_game"), "the launch started");
    assert.deepEqual(calls.slice(0, calls.indexOf("start_game")).filter((c) => c === "server_status"), []);
    // The launch fails (no build is served); its end is awaited so that its error reaches
    // this page and not the next one.
    await errorMessage(page);
    await playStateIs(page, "idle");
    await page.context().close();
  } finally {
    await ctx.host.control("clear check_update_access");
  }
});

test("a launch the back end refuses shows the humanised text and the raw one", async () => {
  await serverSays(ctx.host, OPEN);
  const page = await screenWith({});
  await typeNick(page, "Steve");
  await playStateIs(page, "idle");
  await page.click("[data-play]");
  const message = await errorMessage(page);
  const raw = await page.evaluate(() => window.__TARVELIN__.invoke("get_last_error", {}));
  assert.ok(raw.length > 0, "the back end stored its error");
  assert.ok(message.endsWith(`\n\n(${raw.trim()})`) || message === raw.trim(), message);
  await playStateIs(page, "idle");
  await page.context().close();
});
