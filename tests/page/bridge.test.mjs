// The page's bridge against the real back end: the test page host serves the page, carries
// the page's calls into the launcher's dispatcher and routing, and its events back.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { eventually, startBrowser, startHost } from "./harness.mjs";

let hostProcess, chrome, origin, browser, page;

const control = (line) => hostProcess.control(line);
const query = (line) => hostProcess.query(line);

before(async () => {
  hostProcess = await startHost();
  origin = hostProcess.origin;
  chrome = await startBrowser(hostProcess);
  browser = chrome.browser;
  page = await browser.newPage();
  await page.goto(origin + "/");
  await page.waitForFunction(() => typeof window.__TARVELIN__?.invoke === "function");
});

after(async () => {
  await chrome?.close();
  await hostProcess?.stop();
});

// Calls through the page's bridge and reports how the promise settled.
function invoke(command, args) {
  return page.evaluate(
    async ([command, args]) => {
      try {
        return { ok: true, value: await window.__TARVELIN__.invoke(command, args) };
      } catch (e) {
        return { ok: false, error: e, type: typeof e };
      }
    },
    [command, args],
  );
}

test("the page's own script runs with the bridge and reaches the back end", async () => {
  // The real page replaces the splash screen and shows the version the shell answers.
  await page.waitForSelector("[data-sidebar] [data-version]");
  assert.equal(await page.locator("#splash-container").count(), 0);
  assert.equal(await page.locator("[data-sidebar] [data-version]").textContent(), "Версия 7.0.0");
  // The page shows its window once it is up.
  assert.ok((await query("window")).show >= 1);
  // The bridge object, and its record of built-in addresses, cannot be replaced by the page.
  const kept = await page.evaluate(() => {
    try {
      window.__TARVELIN__ = null;
    } catch {}
    try {
      window.__TARVELIN__.addresses.site = "https://elsewhere.example";
    } catch {}
    return [typeof window.__TARVELIN__.invoke, Object.isFrozen(window.__TARVELIN__.addresses), window.__TARVELIN__.addresses];
  });
  assert.deepEqual(kept, [
    "function",
    true,
    {
      avatarHost: "minotar.net",
      rawHost: "raw.githubusercontent.com",
      downloadHost: "dl.tarvelin.net",
      githubSiteHost: "github.com",
      githubRepository: "fennaridge-dev/brisol-launcher-minecraft",
      site: "https://tarvelin.net",
      shopEmbed: "https://donate.tarvelin.net",
      shopSite: "https://tarvelin.net/shop",
      discord: "https://discord.gg/tarvelin",
      telegram: "https://t.me/tarvelin",
    },
  ]);
});

test("calls reject with the launcher's exact texts", async () => {
  const cases = [
    ["no_such_command", {}, "Command no_such_command not found"],
    ["Get_live", {}, "Command Get_live not found"],
    ["save_config", {}, "invalid args `config` for command `save_config`: command save_config missing required key config"],
    [
      "relocate_game_dir",
      { newDir: 5 },
      "invalid args `newDir` for command `relocate_game_dir`: invalid type: integer `5`, expected a string",
    ],
    ["plugin:window|set_size", { value: { width: 1, height: 1 } }, "Command plugin:window|set_size not allowed by ACL"],
    ["plugin:window|unminimize", {}, "Command plugin:window|unminimize not allowed by ACL"],
  ];
  for (const [command, args, text] of cases) {
    const r = await invoke(command, args);
    assert.deepEqual(r, { ok: false, error: text, type: "string" }, command);
  }
});

test("the link opener takes web, mail and phone addresses and refuses files", async () => {
  const cases = [
    ["https://example.org/путь?q=1", null],
    ["mailto:player@example.org", null],
    ["tel:+70000000000", null],
    ["file:///etc/passwd", "Not allowed to open url file:///etc/passwd"],
    ["javascript:alert(1)", "Not allowed to open url javascript:alert(1)"],
  ];
  for (const [url, refusal] of cases) {
    const r = await invoke("plugin:opener|open_url", { url });
    assert.deepEqual(r, refusal === null ? { ok: true, value: null } : { ok: false, error: refusal, type: "string" }, url);
  }
  assert.deepEqual(await query("opened"), ["https://example.org/путь?q=1", "mailto:player@example.org", "tel:+70000000000"]);
});

test("an event emitted by the back end reaches the page's listener, in order and intact", async () => {
  await page.evaluate(async () => {
    window.__seen = [];
    const handler = window.__TARVELIN__.transformCallback((e) => window.__seen.push(e));
    window.__eventId = await window.__TARVELIN__.invoke("plugin:event|listen", {
      event: "launch-status",
      target: { kind: "Any" },
      handler,
    });
    const other = window.__TARVELIN__.transformCallback((e) => window.__seen.push({ wrong: e }));
    await window.__TARVELIN__.invoke("plugin:event|listen", { event: "game-closed", target: { kind: "Any" }, handler: other });
  });
  await control("launch-status 5 Подготовка");
  await control("launch-status 100 Запуск \"игры\"");
  await page.waitForFunction(() => window.__seen.length >= 2);
  const seen = await page.evaluate(() => window.__seen);
  const id = await page.evaluate(() => window.__eventId);
  assert.deepEqual(seen, [
    { event: "launch-status", id, payload: { status: "Подготовка", progress: 5 } },
    { event: "launch-status", id, payload: { status: 'Запуск "игры"', progress: 100 } },
  ]);
  assert.deepEqual(Object.keys(seen[0].payload), ["status", "progress"]);
});

test("after unlisten the listener hears nothing more, and text events arrive as strings", async () => {
  await page.evaluate(async () => {
    window.__errors = [];
    window.__gone = [];
    const b = window.__TARVELIN__;
    const errors = b.transformCallback((e) => window.__errors.push(e.payload));
    await b.invoke("plugin:event|listen", { event: "launch-error", target: { kind: "Any" }, handler: errors });
    const gone = b.transformCallback((e) => window.__gone.push(e.payload));
    const id = await b.invoke("plugin:event|listen", { event: "hwid-banned", target: { kind: "Any" }, handler: gone });
    await b.invoke("plugin:event|unlisten", { event: "hwid-banned", eventId: id });
  });
  await control("text-event hwid-banned {\"reason\":\"x\"}");
  await control("text-event launch-error Ошибка: \"нет java\"");
  await page.waitForFunction(() => window.__errors.length >= 1);
  assert.deepEqual(await page.evaluate(() => window.__errors), ['Ошибка: "нет java"']);
  assert.deepEqual(await page.evaluate(() => window.__gone), []);
});

test("an inline script added to the page does not run", async () => {
  const ran = await page.evaluate(async () => {
    window.__inlineRan = false;
    const s = document.createElement("script");
    s.textContent = "window.__inlineRan = true;";
    document.head.appendChild(s);
    await new Promise((r) => setTimeout(r, 100));
    return window.__inlineRan;
  });
  assert.equal(ran, false);
  const policy = await page.evaluate(async () => (await fetch("/")).headers.get("content-security-policy"));
  assert.match(policy, /script-src 'self'/);
  assert.doesNotMatch(policy, /script-src[^;]*'unsafe-inline'/);
});

test("a document of another origin cannot call the launcher", async () => {
  const other = await browser.newPage();
  try {
    await other.goto("data:text/html,<p>elsewhere</p>");
    const status = await other.evaluate(async (url) => {
      try {
        const r = await fetch(url + "/__host/invoke", {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ client: "x", command: "get_last_error", args: {} }),
        });
        return r.status;
      } catch (e) {
        return "blocked";
      }
    }, origin);
    assert.ok(status === 403 || status === "blocked", String(status));
  } finally {
    await other.close();
  }
});

test("the back end writes the launcher's log in the test home", async () => {
  const log = join(hostProcess.home, ".local/share/Tarvelin/launcher.log");
  const read = () => (existsSync(log) ? readFileSync(log, "utf8") : "");
  // The writer thread drains its queue on its own time: wait for the line, not for a pause.
  await eventually(() => read().includes("Tarvelin Launcher started"), "the start line in launcher.log");
  assert.match(read(), /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO Tarvelin: Tarvelin Launcher started$/m);
});
