// The news editor against the real back end: the document from the double, the form's
// list rules, picture uploads through a queued file-dialog answer, and publication.
import { test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { eventually, useHostAndBrowser } from "./harness.mjs";
import { closePage, pageWith } from "./live_page.mjs";

const ctx = useHostAndBrowser({ world: true });
const DOWNLOAD = "dl.tarvelin.test";
const API = "api.tarvelin.test";
const EDITOR = '[data-dialog="NewsEditor"]';

const card = (id, extra = {}) => ({ id, kind: "wide", title: `Карточка ${id}`, text: "", image: "", link: "", date: "2026-08-02", tag: "", ...extra });

async function serveNews(cards) {
  await ctx.host.control(`serve ${DOWNLOAD} /news-v6.json 200 ${JSON.stringify({ version: 6, updated: "2026-08-01", updated_by: "admin", cards })}`);
}

async function openEditor(cards) {
  await ctx.host.control("news-editor");
  await serveNews(cards);
  const page = await pageWith(ctx);
  await page.click('[data-item="news_editor"]');
  await page.waitForSelector(`${EDITOR} [data-news-editor="loaded"]`);
  await eventually(() => page.callsPending === 0, "the editor's fetch answered");
  return page;
}

const count = (page) => page.textContent(`${EDITOR} [data-editor-count]`);
const selectedTitle = (page) => page.$eval(`${EDITOR} [data-field="title"]`, (e) => e.value);
const status = (page) => page.textContent(`${EDITOR} [data-editor-status]`);
const waitStatus = (page, want) =>
  page.waitForFunction(([s, w]) => document.querySelector(s)?.textContent === w, [`${EDITOR} [data-editor-status]`, want]);

test("the editor item shows only for a news editor", async () => {
  const plain = await pageWith(ctx);
  assert.equal(await plain.locator('[data-item="news_editor"]').count(), 0);
  await closePage(plain);
  await ctx.host.control("news-editor");
  const page = await pageWith(ctx);
  await page.waitForSelector('[data-item="news_editor"]');
  await closePage(page);
});

test("counts, selection after deletes, and a move at the edge that changes nothing", async () => {
  const cases = [
    [[card("a"), card("b"), card("c")], "3 карточек"],
    [[card("a")], "1 карточка"],
    [[], "0 карточек"],
  ];
  for (const [cards, want] of cases) {
    const page = await openEditor(cards);
    assert.equal(await count(page), want);
    if (cards.length) assert.equal(await page.getAttribute(`${EDITOR} [data-entry="0"]`, "data-selected"), "true");
    else {
      assert.equal(await page.textContent(`${EDITOR} [data-no-cards]`), "Карточек нет");
      assert.equal(await page.isDisabled(`${EDITOR} [data-publish]`), true);
    }
    await closePage(page);
  }

  const page = await openEditor([card("a"), card("b"), card("c")]);
  await page.click(`${EDITOR} [data-move-up]`);
  assert.equal(await count(page), "3 карточек", "↑ on the first is no edit");
  await page.click(`${EDITOR} [data-entry="2"]`);
  await page.click(`${EDITOR} [data-delete]`);
  assert.equal(await selectedTitle(page), "Карточка b", "the new last card");
  assert.equal(await count(page), "2 карточек · есть несохранённые правки");
  await page.click(`${EDITOR} [data-entry="0"]`);
  await page.click(`${EDITOR} [data-delete]`);
  assert.equal(await selectedTitle(page), "Карточка b", "the card that moved into first place");
  await page.click(`${EDITOR} [data-editor-add]`);
  assert.equal(await page.getAttribute(`${EDITOR} [data-entry="1"]`, "data-selected"), "true");
  assert.equal(await page.$eval(`${EDITOR} [data-field="date"]`, (e) => e.value), new Date().toISOString().slice(0, 10));
  await closePage(page);
});

test("a 100-character title is shown whole and typing into it is blocked", async () => {
  const long = "Я".repeat(100);
  const page = await openEditor([card("a", { title: long })]);
  assert.equal(await selectedTitle(page), long);
  await page.focus(`${EDITOR} [data-field="title"]`);
  await page.keyboard.press("End");
  await page.keyboard.type("xyz");
  assert.equal(await selectedTitle(page), long);
  await closePage(page);
});

test("uploads: the url lands in the card, refusals show their texts, a cancelled dialog changes nothing", async () => {
  const picture = join(ctx.host.world.home, "PHOTO.PNG");
  writeFileSync(picture, Buffer.concat([Buffer.from("\x89PNG\r\n\x1a\n", "latin1"), Buffer.alloc(64)]));
  const page = await openEditor([card("a"), card("b")]);
  const cases = [
    ["200", JSON.stringify({ url: "https://img.tarvelin.test/up.png" }), "Картинка загружена"],
    ["403", JSON.stringify({ status: "not_editor" }), "Нет прав на загрузку картинок"],
    ["415", "", "Не загрузилось (415)"],
  ];
  for (const [code, body, want] of cases) {
    await ctx.host.control(`answer-post ${API} /api/pics/upload ${code} ${body}`);
    await ctx.host.control(`dialog-answer ${JSON.stringify(picture)}`);
    await page.click(`${EDITOR} [data-upload]`);
    await waitStatus(page, want);
  }
  assert.equal(await page.$eval(`${EDITOR} [data-field="image"]`, (e) => e.value), "https://img.tarvelin.test/up.png");
  const asked = await ctx.host.query("dialogs");
  assert.deepEqual(asked.at(-1), {
    kind: "open",
    options: { multiple: false, directory: false, filters: [{ name: "Картинки", extensions: ["png", "jpg", "jpeg", "gif", "webp"] }] },
  });
  await ctx.host.control("dialog-answer null");
  await page.click(`${EDITOR} [data-upload]`);
  await eventually(async () => (await ctx.host.query("dialogs")).length === asked.length + 1);
  await eventually(() => page.callsPending === 0);
  assert.equal(await status(page), "Не загрузилось (415)");
  assert.equal(await page.$eval(`${EDITOR} [data-field="image"]`, (e) => e.value), "https://img.tarvelin.test/up.png");
  await closePage(page);
});

test("publication: pending keeps the unsaved mark, a refusal is cut to 160, an accepted one rebuilds the news", async () => {
  const page = await openEditor([card("a"), card("b")]);
  await page.fill(`${EDITOR} [data-field="title"]`, "Свежая новость");
  assert.match(await count(page), /есть несохранённые правки$/);

  await ctx.host.control(`answer-post ${API} /api/news/publish 409 ${JSON.stringify({ status: "ожидает подтверждения" })}`);
  await page.click(`${EDITOR} [data-publish]`);
  await page.waitForSelector(`${EDITOR} [data-notice="pending"]`);
  assert.match(await count(page), /есть несохранённые правки$/);

  const body = JSON.stringify({ status: "forbidden", detail: "д".repeat(480) });
  await ctx.host.control(`answer-post ${API} /api/news/publish 403 ${body}`);
  await page.click(`${EDITOR} [data-publish]`);
  await waitStatus(page, `Не опубликовано (forbidden). ${body.slice(0, 160)}`);
  assert.equal(await page.locator(`${EDITOR} [data-notice]`).count(), 0);

  await ctx.host.control(`keep-post ${API} /api/news/publish ${DOWNLOAD} /news-v6.json`);
  const fetched = async () => (await ctx.host.query(`requests ${DOWNLOAD} /news-v6.json`)).length;
  const before = await fetched();
  await page.click(`${EDITOR} [data-publish]`);
  await page.waitForSelector(`${EDITOR} [data-notice="published"]`);
  assert.equal(await count(page), "2 карточек");
  await eventually(async () => (await fetched()) > before, "the news view fetched at once");
  await page.click(`${EDITOR} [data-editor-close]`);
  await page.waitForFunction(() => [...document.querySelectorAll("[data-main] [data-shape]")].some((t) => t.textContent.includes("Свежая новость")));
  await closePage(page);
});
