// The news view against the real back end: the document the double serves, laid out as
// deck pages; link cards open their link, others their detail; the fetch cycle.
import { test } from "node:test";
import assert from "node:assert/strict";
import { decodePng, eventually, holdFrames, openPage, useHostAndBrowser } from "./harness.mjs";
import { closePage, pageWith } from "./live_page.mjs";

const ctx = useHostAndBrowser({ world: true });
const DOWNLOAD = "dl.tarvelin.test";

const card = (id, kind, extra = {}) => ({ id, kind, title: `Заголовок ${id}`, text: `Текст ${id}\nвторая строка`, image: "", link: "", date: "2026-08-02", tag: "Новое", ...extra });

async function serveNews(cards) {
  await ctx.host.control(`serve ${DOWNLOAD} /news-v6.json 200 ${JSON.stringify({ version: 6, updated: "", updated_by: "", cards })}`);
}

async function newsPage(cards, doc = {}, options = {}) {
  await serveNews(cards);
  const page = await pageWith(ctx, doc, options);
  if (cards.length) await page.waitForSelector("[data-main] [data-news='deck'] [data-page]");
  return page;
}

const pageShapes = (page) =>
  page.$$eval("[data-main] [data-page]", (pages) => pages.map((p) => [...p.querySelectorAll("[data-shape]")].map((t) => t.dataset.shape)));

test("cards into pages: squares pair up, a missing kind is wide, one card has no controls", async () => {
  const cases = [
    [[card("a", "wide"), card("b", "square"), card("c", "square"), card("d", "wide"), card("e", "square")], [["wide"], ["square", "square"], ["wide"], ["square"]]],
    [[card("a", undefined), card("b", "banner")], [["wide"], ["wide"]]],
    [[card("a", "square")], [["square"]]],
  ];
  for (const [cards, want] of cases) {
    const page = await newsPage(cards);
    assert.deepEqual(await pageShapes(page), want, JSON.stringify(cards.map((c) => c.kind)));
    assert.equal(await page.locator('[data-main] button[aria-label="Вперёд"]').count(), want.length > 1 ? 1 : 0);
    await closePage(page);
  }
});

test("a deck page of two squares, by region: two tiles side by side with the gap between them", async () => {
  const page = await newsPage([card("a", "square"), card("b", "square")]);
  await page.evaluate(() => document.documentElement.classList.add("tl-calm"));
  const tiles = await page.$$eval("[data-main] [data-page='0'] [data-shape]", (els) => els.map((e) => {
    const r = e.getBoundingClientRect();
    return { x: r.x, y: r.y, w: r.width, h: r.height };
  }));
  assert.equal(tiles.length, 2);
  assert.ok(Math.abs(tiles[0].w - tiles[1].w) < 1 && Math.abs(tiles[0].y - tiles[1].y) < 1, "equal and level");
  assert.ok(tiles[0].x + tiles[0].w < tiles[1].x, "left before right");
  const shot = decodePng(await page.screenshot());
  const light = (p) => p[0] + p[1] + p[2];
  const y = Math.round(tiles[0].y + tiles[0].h / 3);
  const gap = light(shot.pixel(Math.round((tiles[0].x + tiles[0].w + tiles[1].x) / 2), y));
  const left = light(shot.pixel(Math.round(tiles[0].x + tiles[0].w / 2), y));
  const right = light(shot.pixel(Math.round(tiles[1].x + tiles[1].w / 2), y));
  assert.ok(left > gap && right > gap, `tiles ${left}, ${right} over the gap ${gap}`);
  assert.ok(Math.abs(left - right) < 12, `both tiles alike: ${left}, ${right}`);
  await closePage(page);
});

test("page turns follow news_slide_sec, clamped, on the page clock", async () => {
  const cases = [[1, 3000], [500, 120000], ["x", 7000]];
  for (const [slide, ms] of cases) {
    const page = await newsPage([card("a", "wide"), card("b", "wide")], { timings: { news_slide_sec: slide } }, { before: (p) => p.clock.install() });
    const shown = () => page.$eval("[data-main] [data-shown='true']", (e) => e.dataset.page);
    // Time stands still from here; leaving the deck with the pointer starts its timer anew.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 2000));
    await page.hover("[data-main] [data-shown='true']");
    await page.mouse.move(2, 2);
    const first = await shown();
    const next = first === "0" ? "1" : "0";
    await page.clock.runFor(ms - 50);
    assert.equal(await shown(), first, `${slide}: not yet`);
    await page.clock.runFor(100);
    await eventually(async () => (await shown()) === next, `${slide}: turned after ${ms} ms`);
    await closePage(page);
  }
});

test("the window gaining focus fetches the news again", async () => {
  const page = await newsPage([card("a", "wide")]);
  const fetched = async () => (await ctx.host.query(`requests ${DOWNLOAD} /news-v6.json`)).length;
  await eventually(() => page.callsPending === 0);
  const before = await fetched();
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await eventually(async () => (await fetched()) > before, "a fetch on focus");
  await closePage(page);
});

test("a link card opens its link; a plain card opens its detail, which the backdrop closes", async () => {
  const page = await newsPage([card("a", "square", { link: "https://site.example/post" }), card("b", "square", { image: "https://dl.tarvelin.test/images/missing.png" })], {}, { before: holdFrames });
  const tiles = page.locator("[data-main] [data-page='0'] [data-shape]");
  await tiles.nth(0).click();
  await eventually(async () => (await ctx.host.query("opened")).includes("https://site.example/post"), "the link opened");
  assert.equal(await page.locator('[data-dialog="NewsDetailDialog"]').count(), 0);
  // The detail opens while frames are held, so its picture fails before the next frame.
  await page.evaluate(() => (window.__frames.hold = true));
  await tiles.nth(1).click();
  await page.waitForSelector("[data-news-detail]");
  assert.equal(await page.textContent("[data-detail-title]"), "Заголовок b");
  assert.equal(await page.$eval("[data-detail-text]", (e) => e.innerText), "Текст b\nвторая строка");
  // The picture cannot load: it is hidden, however late the frame comes.
  // Polled on a timer: a function waited for runs in the page, whose frames are held.
  await page.waitForFunction(() => document.querySelector("[data-detail-image]")?.complete !== false, null, { polling: 50 });
  await page.evaluate(() => window.__frames.release());
  await page.waitForSelector("[data-detail-image]", { state: "detached" });
  await page.click("[data-news-detail] [data-detail-title]");
  assert.equal(await page.locator("[data-news-detail]").count(), 1, "inside the panel nothing closes");
  await page.mouse.click(5, 5);
  await page.waitForSelector("[data-news-detail]", { state: "detached" });
  await closePage(page);
});

test("no empty text while the first fetch is held; a failed fetch shows it", async () => {
  await serveNews([]);
  await ctx.host.control("delay fetch_news_v6 3000");
  let page;
  try {
    page = await openPage(ctx.chrome.browser, ctx.host);
    await page.waitForSelector("[data-main] [data-news='loading']");
    assert.equal(await page.locator("text=Новостей пока нет").count(), 0);
  } finally {
    await ctx.host.control("clear fetch_news_v6");
  }
  await page.waitForSelector("[data-main] [data-news='empty']");
  assert.equal(await page.textContent("[data-main] [data-news='empty']"), "Новостей пока нет");
  await closePage(page);

  await ctx.host.control(`route ${DOWNLOAD} /news-v6.json 500`);
  const failed = await pageWith(ctx);
  await failed.waitForSelector("[data-main] [data-news='empty']");
  await closePage(failed);
});
