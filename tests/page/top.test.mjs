// Top players, player heads, streamers and custom pages against the real back end: the top
// document is served by the double's download host and reaches the page through fetch_top.
import { test } from "node:test";
import assert from "node:assert/strict";
import { eventually, livePublisher, serve, solidPng, useHostAndBrowser } from "./harness.mjs";

const ctx = useHostAndBrowser({ world: true });
const { screenWith } = livePublisher(ctx);
const TOP = "/stats/top.json";

const serveTop = (doc) => serve(ctx.host, "dl.tarvelin.test", TOP, "application/json", JSON.stringify(doc));
const topAsked = async () => (await ctx.host.query(`requests dl.tarvelin.test ${TOP}`)).length;
const texts = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent));

test("a winner from the single time entry; the dialog's title, time and empty runners-up", async () => {
  await serveTop({ yesterday: { day: "2026-08-02", time_top: "no list", time: { name: "Solo", seconds: 90061 } }, time: { all: [{ name: "Old", seconds: 3540 }] } });
  const page = await screenWith({});
  await page.waitForSelector("[data-top-chip='full']");
  assert.equal(await page.getAttribute("[data-top-chip]", "title"), "Топ-игрок за вчера: Solo");
  assert.equal(await page.textContent("[data-top-name]"), "Solo");
  assert.ok((await texts(page, "[data-top] div")).includes("Топ-игрок за вчера"), "section label");
  await page.click("[data-top-chip]");
  assert.equal(await page.textContent("[data-top-title]"), "Топ за сутки · 02.08");
  assert.equal(await page.textContent("[data-winner-name]"), "Solo");
  assert.equal(await page.textContent("[data-winner-time]"), "в игре 1 д 1 ч");
  assert.equal(await page.locator("[data-top-list='day']").count(), 0, "no runners-up");
  assert.deepEqual(await texts(page, "[data-top-list='all'] [data-row-value]"), ["59 мин"]);
  assert.equal(await page.$eval("[data-top-winner]", (e) => e.className.includes("tl-gold-card")), true);
  // The backdrop closes it; a press inside the panel does not.
  await page.click("[data-top-title]");
  assert.equal(await page.locator("[data-dialog='top']").count(), 1);
  await page.mouse.click(5, 5);
  await page.waitForSelector("[data-dialog='top']", { state: "detached" });
  await page.context().close();
});

test("names, values and exclusions: excluded in any case, two characters count, one or text seconds dropped", async () => {
  await serveTop({
    yesterday: {
      day: "02.08.2026",
      time_top: [
        { name: "ADMIN", seconds: 99999 },
        { name: "x", seconds: 9000 },
        { name: "Ab", seconds: "8000" },
        { name: "Yo", seconds: 3540 },
        { name: "Zed", seconds: -5 },
      ],
    },
    kills: { all: [{ name: "admin", kills: 50 }, { name: "Hunter", kills: 41 }] },
  });
  const page = await screenWith({ features: { top_exclude: ["aDmIn"] } });
  await page.waitForFunction(() => document.querySelector("[data-top-name]")?.textContent === "Yo");
  await page.click("[data-top-chip]");
  assert.equal(await page.textContent("[data-top-title]"), "Топ за сутки · 02.08.2026");
  assert.equal(await page.textContent("[data-winner-time]"), "в игре 59 мин");
  assert.deepEqual(await texts(page, "[data-top-list='day'] [data-row-name]"), ["Zed"]);
  assert.deepEqual(await texts(page, "[data-top-list='day'] [data-row-value]"), ["0 мин"]);
  assert.deepEqual(await texts(page, "[data-top-list='day'] li > span:first-child"), ["2"]);
  assert.deepEqual(await texts(page, "[data-top-list='kills'] [data-row-name]"), ["Hunter"]);
  assert.deepEqual(await texts(page, "[data-top-list='kills'] [data-row-value]"), ["41"]);
  await page.context().close();
});

test("top_refresh 30 fetches every 60 s; null hides the chip and its open dialog; a later winner brings it back", async () => {
  await serveTop({ yesterday: { time_top: [{ name: "First", seconds: 60 }] } });
  const page = await screenWith({ features: { top_refresh: 30 } }, { before: (p) => p.clock.install() });
  await page.waitForSelector("[data-top-chip]");
  await page.click("[data-top-chip]");
  await page.waitForSelector("[data-dialog='top']", { state: "attached" });
  const settled = async () => {
    await eventually(() => page.callsPending === 0, "the page's calls answered");
    return topAsked();
  };
  const start = await settled();
  await page.clock.fastForward("00:30");
  assert.equal(await settled(), start, "nothing at 30 s");
  await serveTop(null);
  await page.clock.fastForward("00:30");
  await eventually(async () => (await topAsked()) === start + 1, "the fetch at 60 s");
  await page.waitForSelector("[data-top-chip]", { state: "detached" });
  assert.equal(await page.locator("[data-dialog='top']").count(), 0, "the dialog goes with the chip");
  await serveTop({ yesterday: { time_top: [{ name: "Back", seconds: 60 }] } });
  await page.clock.fastForward("01:00");
  await page.waitForFunction(() => document.querySelector("[data-top-name]")?.textContent === "Back");
  assert.equal(await topAsked(), start + 2);
  await page.context().close();
});

test("the chip hides with the top off or the sidebar section off, and takes the compact form", async () => {
  await serveTop({ yesterday: { time_top: [{ name: "Crowned", seconds: 60 }] } });
  for (const doc of [{ features: { top: false } }, { layout: { sidebar_sections: { top: false } } }]) {
    const page = await screenWith(doc);
    assert.equal(await page.locator("[data-top-chip]").count(), 0, JSON.stringify(doc));
    await page.context().close();
  }
  const page = await screenWith({ features: { top_chip: { streamer_style: false } } });
  await page.waitForSelector("[data-top-chip='full']");
  const look = await page.$eval("[data-top-chip]", (e) => ({
    glow: e.classList.contains("tl-glow"),
    shine: e.querySelector("[data-top-name]").classList.contains("tl-shine-text"),
    peak: e.style.getPropertyValue("--tl-shine-peak"),
    radius: getComputedStyle(e).borderTopLeftRadius,
  }));
  assert.deepEqual(look, { glow: true, shine: true, peak: "#fffbeb", radius: "12px" });
  await page.click("[data-collapse]");
  await page.waitForSelector("[data-top-chip='compact']");
  assert.equal(await page.locator("[data-top] div").filter({ hasText: "Топ-игрок за вчера" }).count(), 0, "no label when compact");
  await eventually(async () => (await ctx.host.query("requests avatars.test /helm/Crowned/72.png")).length > 0, "the 36 px head asked");
  await page.context().close();
});

test("a 20 px head asks the double for /helm/<name>/40.png; a failing one becomes the white square", async () => {
  await ctx.host.control("route avatars.test /helm/Nohead/40.png 404");
  await serve(ctx.host, "avatars.test", "/helm/Headed/40.png", "image/png", solidPng(40, 40, [200, 30, 30]));
  await serveTop({ yesterday: { time_top: [{ name: "Headed", seconds: 60 }, { name: "Nohead", seconds: 30 }] } });
  const page = await screenWith({});
  await page.waitForFunction(() => {
    const img = document.querySelector("[data-top-chip] [data-head='Headed']");
    return img?.complete && img.naturalWidth === 40;
  });
  assert.ok((await ctx.host.query("requests avatars.test /helm/Headed/40.png")).length >= 1);
  await page.click("[data-top-chip]");
  await page.waitForSelector("[data-top-list='day'] [data-head-failed='Nohead']");
  const square = await page.$eval("[data-head-failed='Nohead']", (e) => {
    const s = getComputedStyle(e);
    return [s.width, s.height, s.backgroundColor];
  });
  assert.deepEqual(square, ["20px", "20px", "rgba(255, 255, 255, 0.1)"]);
  await eventually(async () => (await ctx.host.query("requests avatars.test /helm/Headed/112.png")).length > 0, "the 56 px head asked");
  await page.context().close();
});

test("a streamer missing from the answer is not live; pressing one opens its page", async () => {
  await ctx.host.control('answer-command check_broadcast {"corvanta":true}');
  try {
    const page = await screenWith({});
    await page.waitForSelector("[data-streamers] [data-login='corvanta'][data-live='true']");
    assert.equal(await page.getAttribute("[data-login='tarvelin_live']", "data-live"), "false");
    assert.equal(await page.getAttribute("[data-login='corvanta']", "title"), "Corvanta, в эфире");
    await page.click("[data-login='tarvelin_live']");
    await eventually(async () => (await ctx.host.query("opened")).includes("https://www.twitch.tv/tarvelin_live"));
    await page.context().close();
  } finally {
    await ctx.host.control("clear check_broadcast");
  }
});

test("a custom page from the live pages: title, blocks in order, a link without a valid url dropped", async () => {
  const pages = [
    {
      id: "guide",
      title: "Гайд",
      blocks: [
        { type: "heading", text: "Начало" },
        { type: "text", text: "строка один\nстрока два" },
        { type: "link", text: "Без адреса", url: "http://plain.example" },
        { type: "link", text: "Вики", url: "https://wiki.example/start" },
        { type: "text", text: "<b>не разметка</b>" },
      ],
    },
  ];
  const page = await screenWith({ pages, layout: { sidebar: [{ id: "guide", page: "guide", label: "Гайд" }] } });
  await page.click("[data-item='guide']");
  await page.waitForSelector("[data-page='guide']");
  assert.equal(await page.getAttribute("[data-main]", "data-view"), "page");
  const blocks = await page.$$eval("[data-page] [data-block]", (els) => els.map((e) => [e.dataset.block, e.textContent]));
  assert.deepEqual(blocks, [
    ["heading", "Начало"],
    ["text", "строка один\nстрока два"],
    ["link", "Вики"],
    ["text", "<b>не разметка</b>"],
  ]);
  assert.equal(await page.$eval("[data-block='text']", (e) => getComputedStyle(e).whiteSpace), "pre-line");
  await page.click("[data-block='link']");
  await eventually(async () => (await ctx.host.query("opened")).includes("https://wiki.example/start"));
  // The news item closes the page.
  await page.click("[data-item='news']");
  assert.equal(await page.getAttribute("[data-main]", "data-view"), "news");
  await page.context().close();
});
