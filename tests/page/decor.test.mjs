// Backdrops, announcements and the play burst: pictures served by the double, the page's
// clock for the rotation, local storage for the remembered announcements, a drawImage spy
// for the burst.
import { test } from "node:test";
import assert from "node:assert/strict";
import { decodePng, eventually, livePublisher, serve, solidPng, useHostAndBrowser } from "./harness.mjs";

const ctx = useHostAndBrowser({ world: true });
const { publish, screenWith } = livePublisher(ctx);
const picture = (name) => `https://dl.tarvelin.test/backdrops/${name}.png`;
const COLORS = { red: [220, 30, 30], blue: [30, 60, 230], green: [30, 200, 60] };

async function servePictures() {
  for (const [name, rgb] of Object.entries(COLORS)) await serve(ctx.host, "dl.tarvelin.test", `/backdrops/${name}.png`, "image/png", solidPng(32, 32, rgb));
  await ctx.host.control("route dl.tarvelin.test /backdrops/missing.png 404");
}
const backdrops = (...names) => names.map((n) => ({ name: n, image: picture(n) }));
const shown = (page) => page.$$eval("[data-backdrop][data-shown='true']", (els) => els.map((e) => e.dataset.backdrop));
const listed = (page) => page.$$eval("[data-backdrop]", (els) => els.map((e) => e.dataset.backdrop));
const waitShown = (page, name) =>
  page.waitForFunction((src) => {
    const on = [...document.querySelectorAll("[data-backdrop][data-shown='true']")].map((e) => e.dataset.backdrop);
    return on.length === 1 && on[0] === src;
  }, picture(name));

test("one backdrop fades in once loaded and stays; the wash, the portrait and the two shades", async () => {
  await servePictures();
  const page = await screenWith({ backdrops: backdrops("red") }, { before: (p) => p.clock.install() });
  await waitShown(page, "red");
  await page.waitForFunction(() => getComputedStyle(document.querySelector("[data-backdrop]")).opacity === "1");
  await page.clock.fastForward("02:00");
  assert.deepEqual(await shown(page), [picture("red")]);
  const wash = await page.$eval("[data-backdrop] [data-wash]", (e) => {
    const s = getComputedStyle(e);
    return { filter: s.filter, animation: s.animationName, image: e.style.backgroundImage };
  });
  assert.deepEqual(wash, { filter: "blur(64px) saturate(1.5)", animation: "tl-drift", image: `url("${picture("red")}")` });
  assert.equal(await page.$eval("[data-backdrops]", (e) => e.getAttribute("aria-hidden")), "true");
  await page.context().close();
  // Without backdrops the shades are still drawn.
  const bare = await screenWith({});
  assert.equal(await bare.locator("[data-backdrops] [data-shade]").count(), 2);
  assert.equal(await bare.locator("[data-backdrop]").count(), 0);
  await bare.context().close();
});

test("two backdrops with shuffle alternate strictly; interval 2 gives 5 s", async () => {
  await servePictures();
  const page = await screenWith({ backdrops: backdrops("red", "blue"), settings: { backdrop_shuffle: true, backdrop_interval: 2 } }, { before: (p) => p.clock.install() });
  await waitShown(page, "red");
  await page.waitForFunction(() => document.querySelectorAll("[data-backdrop]").length === 2);
  const seen = [];
  for (let i = 0; i < 4; i++) {
    // The page's clock also runs on its own: half a period leaves room for a loaded machine.
    await page.clock.fastForward(2_500);
    seen.push((await shown(page))[0]);
    await page.clock.fastForward(2_600);
    const next = i % 2 === 0 ? "blue" : "red";
    await waitShown(page, next);
    seen.push(picture(next));
  }
  assert.deepEqual(seen, ["red", "blue", "blue", "red", "red", "blue", "blue", "red"].map(picture));
  await page.context().close();
});

test("a picture that fails is dropped; the list shrinking from three to one while the third shows", async () => {
  await servePictures();
  const failing = await screenWith({ backdrops: [...backdrops("red"), { image: picture("missing") }] });
  await eventually(async () => (await listed(failing)).length === 1, "the failed picture dropped");
  assert.deepEqual(await listed(failing), [picture("red")]);
  await failing.context().close();

  // The live refresh every 2 minutes brings the shorter list while the third (100 s) shows.
  const page = await screenWith(
    { backdrops: backdrops("red", "blue", "green"), settings: { backdrop_interval: 50 }, timings: { live_refresh_min: 2 } },
    { before: (p) => p.clock.install() },
  );
  await waitShown(page, "red");
  await page.waitForFunction(() => document.querySelectorAll("[data-backdrop]").length === 3);
  // The page's clock flows on its own as well; each jump fires a due timer once.
  await page.clock.fastForward(50_000);
  await waitShown(page, "blue");
  await page.clock.fastForward(50_000);
  await waitShown(page, "green");
  await publish({ backdrops: backdrops("blue"), settings: { backdrop_interval: 50 }, timings: { live_refresh_min: 2 }, ui: { x: "y" } });
  await page.clock.fastForward(20_000);
  await waitShown(page, "blue");
  assert.deepEqual(await listed(page), [picture("blue")]);
  await page.context().close();
});

test("two screenshots during a crossfade differ in the backdrop region", async () => {
  await servePictures();
  const page = await screenWith({ backdrops: backdrops("red", "blue"), settings: { backdrop_interval: 5 } }, { before: (p) => p.clock.install() });
  await waitShown(page, "red");
  await page.waitForFunction(() => document.querySelectorAll("[data-backdrop]").length === 2);
  await page.waitForFunction(() => getComputedStyle(document.querySelector("[data-backdrop]")).opacity === "1");
  await page.clock.fastForward(5_000);
  await waitShown(page, "blue");
  const first = decodePng(await page.screenshot());
  let differs = false;
  for (let i = 0; i < 20 && !differs; i++) {
    const next = decodePng(await page.screenshot());
    differs = first.pixel(860, 300).some((v, c) => Math.abs(v - next.pixel(860, 300)[c]) > 8);
  }
  assert.ok(differs, "the backdrop region changes during the crossfade");
  await page.context().close();
});

const announcements = (...list) => ({ announcements: list });
const shownAnnouncement = (page) => page.getAttribute("[data-announcement]", "data-announcement");

test("announcements: two pending in turn; once versus every start across a reload", async () => {
  const doc = announcements(
    { id: "once", text: "Первое\n\nпосле пустой строки", every_start: false, level: "warning", title: "Важно", button: "Ясно" },
    { id: "always", text: "Каждый запуск", url: "https://news.example/a", url_label: "Читать" },
  );
  const page = await screenWith(doc);
  await page.waitForSelector("[data-announcement='once']");
  assert.equal(await page.textContent("[data-announcement-title]"), "Важно");
  assert.equal(await page.getAttribute("[data-announcement]", "aria-label"), "Важно");
  assert.equal(await page.getAttribute("[data-announcement]", "data-level"), "warning");
  assert.equal(await page.locator("[data-announcement-body] p").count(), 2);
  assert.equal(await page.textContent("[data-announcement-dismiss]"), "Ясно");
  // The backdrop and Escape do nothing.
  await page.mouse.click(5, 5);
  await page.keyboard.press("Escape");
  assert.equal(await shownAnnouncement(page), "once");
  await page.click("[data-announcement-dismiss]");
  await page.waitForSelector("[data-announcement='always']");
  assert.equal(await page.textContent("[data-announcement-title]"), "Объявление");
  assert.equal(await page.textContent("[data-announcement-dismiss]"), "Понятно");
  await page.click("[data-announcement-url]");
  await eventually(async () => (await ctx.host.query("opened")).includes("https://news.example/a"));
  assert.equal(await shownAnnouncement(page), "always", "the url leaves it open");
  await page.click("[data-announcement-dismiss]");
  await page.waitForSelector("[data-dialog='announcement']", { state: "detached" });
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("tarvelin.announcements.seen"))), ["once"]);
  await screenWith(doc, { reload: page });
  await page.waitForSelector("[data-announcement='always']");
  await page.click("[data-announcement-dismiss]");
  await page.waitForSelector("[data-dialog='announcement']", { state: "detached" });
  await page.context().close();
});

test("an announcement dismissed once stays dismissed for the run, across reviews of the rules", async () => {
  const page = await screenWith(announcements({ id: "first", text: "первое" }, { id: "second", text: "второе" }));
  // The rules are opened by their window event: the announcement covers the sidebar.
  const review = async () => {
    await page.evaluate(() => window.dispatchEvent(new Event("open-terms")));
    await page.waitForSelector("[data-dialog=notice] [data-mode=review]");
    assert.equal(await page.locator("[data-dialog='announcement']").count(), 0, "hidden during the review");
    await page.click("[data-dialog=notice] [data-close]");
    await page.waitForSelector("[data-dialog=notice]", { state: "detached" });
  };
  await page.waitForSelector("[data-announcement='first']");
  await page.click("[data-announcement-dismiss]");
  await page.waitForSelector("[data-announcement='second']");
  await review();
  // The announcement comes back in the same render that removes the notice.
  assert.equal(await shownAnnouncement(page), "second");
  await page.click("[data-announcement-dismiss]");
  await page.waitForSelector("[data-dialog='announcement']", { state: "detached" });
  await review();
  assert.equal(await page.locator("[data-dialog='announcement']").count(), 0, "none after the second review");
  // Both are shown at every start: a new run brings the first back.
  await screenWith(announcements({ id: "first", text: "первое" }, { id: "second", text: "второе" }), { reload: page });
  await page.waitForSelector("[data-announcement='first']");
  await page.context().close();
});

test("the 101st remembered id pushes the oldest out", async () => {
  const page = await screenWith({});
  await page.evaluate(() => localStorage.setItem("tarvelin.announcements.seen", JSON.stringify(Array.from({ length: 100 }, (_, i) => `id${i}`))));
  await screenWith(announcements({ id: "id0", text: "уже видели", every_start: false }, { id: "fresh", text: "новое", every_start: false }), { reload: page });
  await page.waitForSelector("[data-announcement='fresh']");
  await page.click("[data-announcement-dismiss]");
  const seen = JSON.parse(await page.evaluate(() => localStorage.getItem("tarvelin.announcements.seen")));
  assert.deepEqual([seen.length, seen[0], seen[99]], [100, "id1", "fresh"]);
  // The pushed-out id is no longer remembered, so it shows again.
  await page.waitForSelector("[data-announcement='id0']");
  await page.context().close();
});

test("an announcement for named players never shows with an empty nickname", async () => {
  const page = await screenWith(announcements({ id: "players", text: "для своих", players: ["a", "B"] }, { id: "all", text: "для всех" }));
  await page.waitForSelector("[data-announcement='all']");
  await page.click("[data-announcement-dismiss]");
  await page.waitForSelector("[data-dialog='announcement']", { state: "detached" });
  await page.context().close();
});

// Runs against the nickname the launch state holds (the play dock's provider). The back end
// keeps only names of three to sixteen name characters, so " b " reaches the launch state from
// the nickname field, not from a saved config.json.
test("an announcement for the players a and B shows for the held nickname ' b ' only", async () => {
  const page = await screenWith(announcements({ id: "players", text: "для своих", players: ["a", "B"] }));
  await page.fill("[data-nick]", "c");
  await page.waitForFunction(() => document.querySelector("[data-nick-pill] [data-letter]")?.textContent === "C");
  assert.equal(await page.locator("[data-dialog='announcement']").count(), 0, "not for c");
  await page.fill("[data-nick]", " b ");
  await page.waitForSelector("[data-announcement='players']");
  await page.context().close();
});

// Counts the burst canvas's drawImage calls per frame and records where each sprite stands.
async function spyBurst(page) {
  await page.addInitScript(() => {
    const draw = CanvasRenderingContext2D.prototype.drawImage;
    window.__burst = { frames: [], at: [] };
    let frame = null;
    CanvasRenderingContext2D.prototype.drawImage = function (...args) {
      if (this.canvas.dataset.clickBurst !== undefined) {
        if (!frame) {
          frame = { draws: 0 };
          window.__burst.frames.push(frame);
          requestAnimationFrame(() => (frame = null));
        }
        frame.draws++;
        const m = this.getTransform();
        window.__burst.at.push([m.e, m.f]);
      }
      return draw.apply(this, args);
    };
  });
}
const framesPass = (page, n) => page.evaluate((count) => new Promise((done) => {
  const step = (left) => (left === 0 ? done() : requestAnimationFrame(() => step(left - 1)));
  step(count);
}), n);

test("burst: nothing drawn with count 0 or without enabled", async () => {
  for (const click_burst of [{ enabled: true, count: 0 }, { count: 50 }, { enabled: "true", count: 50 }]) {
    const page = await screenWith({ decor: { click_burst } }, { before: spyBurst });
    await page.evaluate(() => window.dispatchEvent(new Event("play-started")));
    await framesPass(page, 10);
    assert.equal(await page.evaluate(() => window.__burst.at.length), 0, JSON.stringify(click_burst));
    await page.context().close();
  }
});

test("burst: from the play button's centre, else (50 %, 86 %); a second launch joins the first", async () => {
  const page = await screenWith({ decor: { click_burst: { enabled: true, count: 10 } } }, { before: spyBurst });
  await page.waitForFunction(() => document.querySelector("[data-click-burst]"));
  const near = (points, [x, y]) => points.every(([px, py]) => Math.hypot(px - x, py - y) < 120);
  // Without a marked origin (the play dock's button lends it its mark) the fountain starts at
  // the fallback point.
  await page.evaluate(() => {
    for (const e of document.querySelectorAll("[data-splash-origin]")) e.removeAttribute("data-splash-origin");
    window.dispatchEvent(new Event("play-started"));
  });
  await page.waitForFunction(() => window.__burst.frames.length > 0);
  assert.ok(near(await page.evaluate(() => window.__burst.at.slice(0, 10)), [450, 516]), "from (50 %, 86 %)");
  // A second launch while the first still flies: one frame draws both fountains.
  await page.evaluate(() => {
    const b = document.createElement("div");
    b.setAttribute("data-splash-origin", "");
    b.style.cssText = "position:fixed;left:680px;top:80px;width:40px;height:40px";
    document.body.appendChild(b);
    window.__burst.mark = window.__burst.at.length;
    window.dispatchEvent(new Event("play-started"));
  });
  await page.waitForFunction(() => window.__burst.frames.some((f) => f.draws > 10));
  const secondFountain = await page.evaluate(() => window.__burst.at.slice(window.__burst.mark));
  assert.ok(secondFountain.some(([x, y]) => Math.hypot(x - 700, y - 100) < 120), "from the play button");
  // The loop ends with the last particle: the canvas is cleared and draws stop.
  await page.waitForFunction(
    () => new Promise((done) => {
      const before = window.__burst.at.length;
      requestAnimationFrame(() => requestAnimationFrame(() => done(window.__burst.at.length === before)));
    }),
    undefined,
    { timeout: 60_000 },
  );
  await page.context().close();
});
