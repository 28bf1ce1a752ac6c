// The main screen against the real back end: the live document published on the service
// double reaches the page through refresh_live; the sidebar, the look and the layers follow.
import { test } from "node:test";
import assert from "node:assert/strict";
import { consoleLine, decodePng, eventually, livePublisher, openPage, useHostAndBrowser } from "./harness.mjs";

const ctx = useHostAndBrowser({ world: true });
// Pages on published documents: see livePublisher in the harness.
const { publish, screenWith } = livePublisher(ctx);

const itemIds = (page) => page.$$eval("[data-sidebar] nav [data-item]", (els) => els.map((e) => e.dataset.item));

test("sidebar items follow the live list; text items are skipped; settings always shows", async () => {
  const cases = [
    [[{ id: "changelog" }, { id: "news" }], ["changelog", "news", "shop", "rules", "settings"]],
    [["changelog", "news"], ["news", "shop", "rules", "settings", "changelog"]],
    [[{ id: "settings", visible: false }, { id: "rules", visible: false }], ["news", "shop", "settings", "changelog"]],
    [[{ id: "wiki", url: "https://wiki.example" }, { id: "guide", page: "guide" }], ["wiki", "guide", "news", "shop", "rules", "settings", "changelog"]],
  ];
  for (const [sidebar, want] of cases) {
    const page = await screenWith({ layout: { sidebar } });
    assert.deepEqual(await itemIds(page), want, JSON.stringify(sidebar));
    if (sidebar[1]?.page) {
      const labels = await page.$$eval("[data-sidebar] nav [data-item]", (els) => els.map((e) => e.textContent));
      assert.deepEqual(labels.slice(0, 3), ["wiki", "guide", "Новости"]);
    }
    await page.context().close();
  }
});

test("the shop in external mode opens its link and keeps the section", async () => {
  const page = await screenWith({ links: { shop: "https://shop.example/store" } });
  await page.click('[data-item="shop"]');
  await eventually(async () => (await ctx.host.query("opened")).includes("https://shop.example/store"));
  assert.equal(await page.getAttribute("[data-main]", "data-view"), "news");
  // "rules" asks the back end for the notice, which fetches it from the download host.
  const asked = async () => (await ctx.host.query("requests dl.tarvelin.test /GDPR.json")).length;
  const before = await asked();
  await page.click('[data-item="rules"]');
  await eventually(async () => (await asked()) > before, "the notice fetched from the download host");
  await page.context().close();
});

test("compact: stored '1' gives 64 px, but full width while collapse is off; the stored value stays", async () => {
  const page = await screenWith({});
  await page.evaluate(() => localStorage.setItem("tarvelin.sidebar.compact", "1"));
  await screenWith({}, { reload: page });
  const width = () => page.evaluate(() => document.querySelector("[data-sidebar]").getBoundingClientRect().width);
  await page.waitForFunction(() => document.querySelector("[data-sidebar]").getBoundingClientRect().width === 64);
  const shotCompact = decodePng(await page.screenshot());
  await screenWith({ layout: { header: { collapse: false } } }, { reload: page });
  await page.waitForFunction(() => document.querySelector("[data-sidebar]").getBoundingClientRect().width === 174);
  const shotFull = decodePng(await page.screenshot());
  assert.equal(await page.evaluate(() => localStorage.getItem("tarvelin.sidebar.compact")), "1");
  assert.equal(await page.locator("[data-collapse]").count(), 0);
  // Between 64 and 174 px the full sidebar's glass lies over the screen's dark box.
  const brightness = (p) => p[0] + p[1] + p[2];
  assert.ok(brightness(shotFull.pixel(120, 300)) > brightness(shotCompact.pixel(120, 300)), "sidebar region");
  // The backdrops' side shade darkens the main area towards the left, slowly: neighbours
  // within it differ by a step or two at most.
  const near = (p, q) => p.every((v, i) => Math.abs(v - q[i]) <= 3);
  assert.ok(near(shotCompact.pixel(120, 300), shotCompact.pixel(80, 300)), "compact: main area from x = 64");
  // The collapse button turns it over and stores the choice.
  await screenWith({}, { reload: page });
  await page.click("[data-collapse]");
  await page.waitForFunction(() => document.querySelector("[data-sidebar]").getBoundingClientRect().width === 174);
  assert.equal(await width(), 174);
  assert.equal(await page.evaluate(() => localStorage.getItem("tarvelin.sidebar.compact")), "0");
  await page.context().close();
});

test("the news toggle hides the news at once and across a reload", async () => {
  const page = await screenWith({});
  assert.equal(await page.getAttribute("[data-main]", "data-view"), "news");
  assert.equal(await page.getAttribute("[data-news-toggle]", "title"), "Скрыть новости");
  await page.click("[data-news-toggle]");
  assert.equal(await page.getAttribute("[data-main]", "data-view"), "none");
  assert.equal(await page.evaluate(() => localStorage.getItem("tarvelin.news.hidden")), "1");
  assert.equal(await page.getAttribute("[data-item='news']", "data-active"), "true", "the item itself was not pressed");
  await page.reload();
  await page.waitForSelector("[data-news-toggle]");
  assert.equal(await page.getAttribute("[data-main]", "data-view"), "none");
  assert.equal(await page.getAttribute("[data-news-toggle]", "title"), "Показать новости");
  await page.focus("[data-news-toggle]");
  await page.keyboard.press("Enter");
  assert.equal(await page.getAttribute("[data-main]", "data-view"), "news");
  await page.context().close();
});

test("no version until the shell answers it", async () => {
  await ctx.host.control("delay plugin:app|version 4000");
  try {
    const page = await openPage(ctx.chrome.browser, ctx.host);
    await page.waitForSelector("[data-sidebar] nav");
    assert.equal(await page.locator("[data-version]").count(), 0);
    await page.waitForSelector("[data-version]");
    assert.equal(await page.textContent("[data-version]"), "Версия 7.0.0");
    await page.context().close();
  } finally {
    await ctx.host.control("clear plugin:app|version");
  }
});

test("offline banner; the theme moves the large radius and the card shadow, and goes again", async () => {
  const page = await screenWith({ theme: { "--radius-lg": "4px", "--shadow-md": "0 0 3px #ff0000" } });
  await page.context().setOffline(true);
  await page.waitForSelector("[data-offline-banner]");
  assert.equal(await page.getAttribute("[data-offline-banner]", "role"), "status");
  assert.match(await page.textContent("[data-offline-banner]"), /^Нет подключения к интернету/);
  const look = () => page.$eval("[data-offline-banner]", (e) => [getComputedStyle(e).borderRadius, getComputedStyle(e).boxShadow]);
  // The utility layer's shadow class puts its own (transparent) ring shadows first.
  const [radius, shadow] = await look();
  assert.equal(radius, "4px");
  assert.ok(shadow.endsWith(", rgb(255, 0, 0) 0px 0px 3px 0px"), shadow);
  await page.context().setOffline(false);
  await page.waitForSelector("[data-offline-banner]", { state: "detached" });
  await page.context().close();
  // Without the theme the page's own scale applies.
  const plain = await screenWith({});
  await plain.context().setOffline(true);
  await plain.waitForSelector("[data-offline-banner]");
  const [plainRadius, plainShadow] = await plain.$eval("[data-offline-banner]", (e) => [getComputedStyle(e).borderRadius, getComputedStyle(e).boxShadow]);
  assert.equal(plainRadius, "16px");
  assert.ok(plainShadow.endsWith(", rgba(0, 0, 0, 0.35) 0px 8px 24px 0px"), plainShadow);
  await plain.context().close();
});

test("animations and blur off: calm and flat, no backdrop blur", async () => {
  const page = await screenWith({ features: { animations: false, blur: false } });
  await page.waitForFunction(() => document.documentElement.className.includes("tl-flat"));
  assert.deepEqual(await page.evaluate(() => [...document.documentElement.classList].sort()), ["tl-calm", "tl-flat"]);
  assert.equal(await page.$eval("[data-sidebar]", (e) => getComputedStyle(e).backdropFilter), "none");
  await page.context().close();
  const normal = await screenWith({});
  assert.notEqual(await normal.$eval("[data-sidebar]", (e) => getComputedStyle(e).backdropFilter), "none");
  await normal.context().close();
});

test("the refresh every 10 minutes of the page's clock reaches the double and replaces the document", async () => {
  const page = await screenWith({ theme: { "--radius-lg": "5px" } }, { before: (p) => p.clock.install() });
  assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue("--radius-lg")), "5px");
  const before = (await ctx.host.query("requests dl.tarvelin.test /live.json")).length;
  await publish({ ui: { "sidebar.title": "refreshed" } });
  await page.clock.fastForward("09:00");
  assert.equal((await ctx.host.query("requests dl.tarvelin.test /live.json")).length, before);
  await page.clock.fastForward("01:00");
  await page.waitForFunction(() => document.querySelector("[data-sidebar]").textContent.includes("refreshed"));
  assert.ok((await ctx.host.query("requests dl.tarvelin.test /live.json")).length > before);
  // The theme member missing from the new document is removed from the root element.
  assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue("--radius-lg")), "");
  await page.context().close();
});

test("a cached document answered after the fresh one is dropped", async () => {
  const warm = await screenWith({ ui: { "sidebar.title": "cached" } });
  await warm.context().close();
  await publish({ ui: { "sidebar.title": "fresh" } });
  await ctx.host.control("delay get_live 1500");
  try {
    let cached;
    const page = await openPage(ctx.chrome.browser, ctx.host, {
      before: (p) => {
        cached = p.waitForResponse((r) => r.url().endsWith("/__host/invoke") && r.request().postData().includes('"get_live"'));
      },
    });
    await page.waitForFunction(() => document.querySelector("[data-sidebar]")?.textContent.includes("fresh"));
    assert.equal(await Promise.race([cached.then(() => "answered"), Promise.resolve("pending")]), "pending");
    const answer = await (await cached).json();
    // The cache answered the older document, after the fresh one was drawn; it is dropped.
    assert.equal(answer.value.ui["sidebar.title"], "cached");
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.ok((await page.textContent("[data-sidebar]")).includes("fresh"));
    await page.context().close();
  } finally {
    await ctx.host.control("clear get_live");
  }
});

test("a remote logo that fails falls back to the product icon", async () => {
  const logo = `https://avatars.test:${ctx.host.world.port}/logo-missing.png`;
  await ctx.host.control("route avatars.test /logo-missing.png 404");
  const page = await screenWith({ settings: { launcher_logo: logo } });
  await page.waitForFunction(() => document.querySelector("[data-logo]")?.getAttribute("src") === "/images/tarvelin_icon.png");
  assert.ok((await ctx.host.query("requests avatars.test /logo-missing.png")).length >= 1, "chromium reached the double");
  assert.ok(await page.$eval("[data-logo]", (e) => e.complete && e.naturalWidth === 256));
  await page.context().close();
});

// The time to interactive is printed, not asserted: it is a speed figure, taken in bench/page.
test("no layout shift to speak of while the page starts, none and no long task while idle", async () => {
  await publish({ ui: { "sidebar.title": "speed" } });
  // A first load warms the browser up; the second one is measured.
  await (await openPage(ctx.chrome.browser, ctx.host)).context().close();
  const page = await openPage(ctx.chrome.browser, ctx.host, {
    before: (p) =>
      p.addInitScript(() => {
        window.__speed = { shift: 0, idleShift: 0, longTasks: [], idleFrom: Infinity };
        new PerformanceObserver((list) => {
          for (const e of list.getEntries()) {
            if (e.hadRecentInput) continue;
            window.__speed.shift += e.value;
            if (e.startTime > window.__speed.idleFrom) window.__speed.idleShift += e.value;
          }
        }).observe({ type: "layout-shift", buffered: true });
        new PerformanceObserver((list) => {
          for (const e of list.getEntries()) if (e.startTime > window.__speed.idleFrom) window.__speed.longTasks.push(e.duration);
        }).observe({ type: "longtask", buffered: true });
      }),
  });
  // Interactive: the main screen is drawn and its first calls (the version among them) are
  // answered; the fetched document follows from the double.
  await page.waitForFunction(() => document.querySelector("[data-sidebar] [data-version]"));
  const interactive = await page.evaluate(() => performance.now());
  // The test host is a sanitizer build that unpacks every file per request: the time until
  // the page script has arrived is the host's, the rest is the page's own.
  const scriptArrived = await page.evaluate(() => performance.getEntriesByType("resource").find((e) => /\/assets\/index-.*\.js$/.test(e.name)).responseEnd);
  await page.waitForFunction(() => document.querySelector("[data-sidebar]").textContent.includes("speed"));
  const fetched = await page.evaluate(() => performance.now());
  await page.evaluate(() => (window.__speed.idleFrom = performance.now()));
  await page.waitForFunction(() => performance.now() > 5000, null, { timeout: 15000 });
  // A long task is wall time: on a loaded machine a short task whose process was put aside
  // for a moment counts as long too. Work the page itself does while idle (a timer, a poll
  // that renders) comes back in every window, so the idle time is watched in up to three
  // windows and one without a long task is the answer; every window's tasks are printed.
  let speed = await page.evaluate(() => window.__speed);
  const windows = [speed.longTasks];
  while (windows.at(-1).some((d) => d > 50) && windows.length < 3) {
    await page.evaluate(() => ((window.__speed.longTasks = []), (window.__speed.idleFrom = performance.now())));
    const until = await page.evaluate(() => performance.now() + 2000);
    await page.waitForFunction((t) => performance.now() > t, until, { timeout: 15000 });
    speed = await page.evaluate(() => window.__speed);
    windows.push(speed.longTasks);
  }
  console.log(`speed: interactive ${interactive.toFixed(0)} ms (script arrived at ${scriptArrived.toFixed(0)} ms), fetched document ${fetched.toFixed(0)} ms, layout shift ${speed.shift.toFixed(4)}, idle shift ${speed.idleShift}, idle long tasks by window ${JSON.stringify(windows)}`);
  assert.ok(speed.shift <= 0.05, `layout shift ${speed.shift}`);
  assert.equal(speed.idleShift, 0);
  assert.deepEqual(windows.at(-1).filter((d) => d > 50), [], `a long task in every idle window: ${JSON.stringify(windows)}`);
  await page.context().close();
});
