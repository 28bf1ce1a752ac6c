// The embedded shop against a shop page served by the double: its address, its frame's
// restrictions, the 12 s time-out (page clock) and the way out to the browser.
import { test } from "node:test";
import assert from "node:assert/strict";
import { eventually, livePublisher, serve, useHostAndBrowser } from "./harness.mjs";

const ctx = useHostAndBrowser({ world: true });
const { screenWith } = livePublisher(ctx);
const SHOP = "https://dl.tarvelin.test/shop.html";
const shopPage = "<!doctype html><title>shop</title><body style='background:#2a6'>shop</body>";

async function openShop(doc, options) {
  const page = await screenWith({ features: { shop_mode: "embed" }, links: { shop: `${SHOP}#old` }, ...doc }, options);
  await page.click("[data-item='shop']");
  await page.waitForSelector("[data-shop-frame]");
  return page;
}

test("the frame's address takes '#shop' for the fragment; its sandbox, referrer and title; loading, then loaded", async () => {
  await serve(ctx.host, "dl.tarvelin.test", "/shop.html", "text/html", shopPage);
  const page = await openShop({});
  assert.equal(await page.getAttribute("[data-main]", "data-view"), "shop");
  const frame = await page.$eval("[data-shop-frame]", (f) => ({
    src: f.getAttribute("src"),
    sandbox: f.getAttribute("sandbox"),
    referrer: f.getAttribute("referrerpolicy"),
    title: f.title,
  }));
  assert.deepEqual(frame, {
    src: `${SHOP}#shop`,
    sandbox: "allow-scripts allow-same-origin allow-forms allow-popups allow-popups-to-escape-sandbox",
    referrer: "no-referrer",
    title: "Магазин",
  });
  await page.waitForSelector("[data-shop][data-shop-state='loaded']");
  assert.equal(await page.locator("[data-shop-loading]").count(), 0);
  const asked = await ctx.host.query("requests dl.tarvelin.test /shop.html");
  assert.ok(asked.length >= 1, "the double served the shop");
  await page.click("[data-shop] [data-shop-external]");
  await eventually(async () => (await ctx.host.query("opened")).includes(`${SHOP}#shop`));
  await page.context().close();
});

test("an anchor without '#' keeps the address, fragment included", async () => {
  await serve(ctx.host, "dl.tarvelin.test", "/shop.html", "text/html", shopPage);
  const page = await openShop({ ui: { "shop.anchor": "shop" } });
  assert.equal(await page.getAttribute("[data-shop-frame]", "src"), `${SHOP}#old`);
  await page.context().close();
});

test("a hanging shop fails at 12 s; retry makes a new frame and starts the timer again", async () => {
  await serve(ctx.host, "dl.tarvelin.test", "/shop.html", "text/html", shopPage, "hang");
  const page = await openShop({}, { before: (p) => p.clock.install() });
  assert.equal(await page.textContent("[data-shop-loading]"), "Загружаем магазин...");
  await page.clock.fastForward(10_000);
  assert.equal(await page.getAttribute("[data-shop]", "data-shop-state"), "loading");
  await page.clock.fastForward(2_100);
  await page.waitForSelector("[data-shop-failed]");
  assert.equal(
    await page.textContent("[data-shop-failed] p"),
    "Магазин не открылся. Попробуйте обновить или открыть в браузере.",
  );
  await page.$eval("[data-shop-frame]", (f) => (f.dataset.old = "1"));
  await page.click("[data-shop-retry]");
  await page.waitForSelector("[data-shop-frame][data-reload='1']");
  assert.equal(await page.locator("[data-shop-frame][data-old]").count(), 0, "a new frame");
  assert.equal(await page.getAttribute("[data-shop]", "data-shop-state"), "loading");
  await page.clock.fastForward(12_100);
  await page.waitForSelector("[data-shop-failed]");
  // The header's reload does the same.
  await page.click("[data-shop-reload]");
  await page.waitForSelector("[data-shop-frame][data-reload='2']");
  assert.equal(await page.locator("[data-shop-failed]").count(), 0);
  await page.context().close();
});

test("a load that comes after the time-out still clears the failure", async () => {
  // The double answers 6 s late in real time; the page's clock passes 12 s at once.
  await serve(ctx.host, "dl.tarvelin.test", "/shop.html", "text/html", shopPage, "6000");
  const page = await openShop({}, { before: (p) => p.clock.install() });
  await page.clock.fastForward(13_000);
  await page.waitForSelector("[data-shop-failed]");
  await page.waitForSelector("[data-shop][data-shop-state='loaded']");
  assert.equal(await page.locator("[data-shop-failed]").count(), 0);
  await page.context().close();
});
