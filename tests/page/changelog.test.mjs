// The changelog panel fetching its document itself from the double: the live mirrors, the
// raw-content mirror of the repository and the download host, under the page's policy.
import { test } from "node:test";
import assert from "node:assert/strict";
import { eventually, holdFrames, livePublisher, serve, useHostAndBrowser } from "./harness.mjs";

const ctx = useHostAndBrowser({ world: true });
const { screenWith } = livePublisher(ctx);
const RAW = "raw.github.test";
const DL = "dl.tarvelin.test";
const doc = {
  versions: [
    { version: "7.0.0", date: "2026-05-01", title: "Весенний выпуск", highlight: true, changes: ["Новый экран", { x: 1 }], author: "Кира" },
    { version: "6.9.0", date: "2026-03-01", highlight: true, changes: ["Старое"] },
  ],
  telegram: "https://t.me/author",
};

let rawPath;
// The answers of the raw-content source and the download host: a document, or a status code;
// `rawWhen` delays the raw-content answer (milliseconds).
async function setUp(raw, download, rawWhen = "") {
  const page = await screenWith({});
  rawPath ??= `/${await page.evaluate(() => window.__TARVELIN__.addresses.githubRepository)}/main/changelog.json`;
  await page.context().close();
  for (const [host, path, answer, when] of [[RAW, rawPath, raw, rawWhen], [DL, "/changelog.json", download, ""]]) {
    if (typeof answer === "number") await ctx.host.control(`route ${host} ${path} ${answer}`);
    else await serve(ctx.host, host, path, "application/json", answer, when);
  }
}
const targets = (host, path) => ctx.host.query(`requests ${host} ${path}`);
async function openChangelog(live, options) {
  const page = await screenWith(live, options);
  await page.click("[data-item='changelog']");
  await page.waitForSelector("[data-dialog='changelog']", { state: "attached" });
  return page;
}

test("a live mirror on a foreign host fails by the policy and the raw-content source answers; the installed badge", async () => {
  await setUp(JSON.stringify(doc), 404);
  const before = (await targets(RAW, rawPath)).length;
  const page = await openChangelog({ mirrors: { changelog: ["https://api.tarvelin.test/changelog.json"] } });
  await page.waitForSelector("[data-changelog-state='list']");
  assert.equal((await targets("api.tarvelin.test", "/changelog.json")).length, 0, "the policy kept the foreign host out");
  const asked = await targets(RAW, rawPath);
  assert.equal(asked.length, before + 1);
  assert.match(asked.at(-1), /\?t=\d{13}$/);
  const cards = await page.$$eval("[data-version-card]", (els) => els.map((e) => [e.dataset.versionCard, e.dataset.installed ?? "", [...e.querySelectorAll("[data-badge]")].map((b) => b.textContent).join()]));
  assert.deepEqual(cards, [["7.0.0", "true", "установлена"], ["6.9.0", "", "крупное"]]);
  assert.deepEqual(await page.$$eval("[data-version-card='7.0.0'] li", (els) => els.map((e) => e.textContent)), ["•Новый экран"]);
  assert.equal(await page.textContent("[data-author] span"), "Автор: Кира");
  await page.click("[data-author-telegram]");
  await eventually(async () => (await ctx.host.query("opened")).includes("https://t.me/author"));
  await page.keyboard.press("Escape");
  await page.waitForSelector("[data-dialog='changelog']", { state: "detached" });
  await page.context().close();
});

test("a mirror with a query is asked '?a=1&t='; a null body and a non-JSON body move on", async () => {
  await setUp("null", "not json");
  await serve(ctx.host, RAW, "/mirror/changelog.json", "application/json", JSON.stringify({ versions: [{ version: "1.0.0", date: "d" }] }));
  const page = await openChangelog({ mirrors: { changelog: [`https://${RAW}/mirror/changelog.json?a=1`] } });
  await page.waitForSelector("[data-changelog-state='list']");
  assert.match((await targets(RAW, "/mirror/changelog.json")).at(-1), /^\/mirror\/changelog\.json\?a=1&t=\d{13}$/);
  await page.click("[data-changelog-close]");
  await page.waitForSelector("[data-dialog='changelog']", { state: "detached" });
  // Without the mirror: null from the raw-content source, no JSON from the download host.
  const failing = await openChangelog({});
  await failing.waitForSelector("[data-changelog-state='error']");
  assert.equal(await failing.textContent("[data-changelog-state]"), "Не удалось загрузить список изменений. Проверьте подключение.");
  await failing.context().close();
  await page.context().close();
});

test("every source failing shows the error; an empty list shows its text; the backdrop closes", async () => {
  await setUp(404, 500);
  const page = await openChangelog({});
  await page.waitForSelector("[data-changelog-state='error']");
  await page.mouse.click(5, 5);
  await page.waitForSelector("[data-dialog='changelog']", { state: "detached" });
  // With frames held, the panel's first picture is the one before its fetch has begun, and
  // the answer takes 2 s: it says it is loading, not that there are no entries.
  await setUp(JSON.stringify({ versions: [] }), 404, 2000);
  const empty = await screenWith({}, { before: holdFrames });
  await empty.evaluate(() => (window.__frames.hold = true));
  await empty.click("[data-item='changelog']");
  await empty.waitForSelector("[data-dialog='changelog']", { state: "attached" });
  assert.equal(await empty.getAttribute("[data-changelog-state]", "data-changelog-state"), "loading");
  await empty.evaluate(() => window.__frames.release());
  await empty.waitForSelector("[data-changelog-state='empty']");
  assert.equal(await empty.textContent("[data-changelog-state]"), "Записей пока нет.");
  await empty.context().close();
  await page.context().close();
});

test("a mirror that never answers is given up after 12 s and the raw-content source shows the list", async () => {
  await setUp(JSON.stringify(doc), 404);
  await serve(ctx.host, RAW, "/hanging/changelog.json", "application/json", "{}", "hang");
  const page = await openChangelog({ mirrors: { changelog: [`https://${RAW}/hanging/changelog.json`] } }, { before: (p) => p.clock.install() });
  await eventually(async () => (await targets(RAW, "/hanging/changelog.json")).length > 0, "the mirror asked");
  assert.equal(await page.textContent("[data-changelog-state='loading']"), "Загрузка…");
  await page.clock.fastForward(12_100);
  await page.waitForSelector("[data-changelog-state='list']");
  await page.context().close();
});
