import { test } from "node:test";
import assert from "node:assert/strict";
import { buildNewsPages, deckCard, readNews } from "../src/screen/news_rules";
import { afterDelete, cardsCountText, moveCard, newCard, publishOutcome, uploadStatusText } from "../src/screen/editor_rules";

const card = (kind: unknown, id = String(kind)) => ({ id, kind, title: id, text: "", image: "", link: "", date: "", tag: "" });

test("pages: squares pair up, other cards stand alone", () => {
  const shapes = (kinds: unknown[]) =>
    buildNewsPages(readNews({ cards: kinds.map((k, i) => card(k, `c${i}`)) }).cards.map(deckCard)).map((p) =>
      Array.isArray(p) ? p.map((c) => c.shape) : p.shape,
    );
  const cases: Array<[unknown[], unknown[]]> = [
    [["wide", "square", "square", "wide", "square"], ["wide", ["square", "square"], "wide", ["square"]]],
    [["square", "square", "square"], [["square", "square"], ["square"]]],
    [[undefined, "other"], ["wide", "wide"]],
    [["square", "wide"], [["square"], "wide"]],
    [["wide"], ["wide"]],
    [[], []],
  ];
  for (const [kinds, want] of cases) assert.deepEqual(shapes(kinds), want, JSON.stringify(kinds));
});

test("news answers: a cards list is kept, anything else is the empty document", () => {
  assert.equal(readNews({ cards: [card("wide")] }).cards.length, 1);
  for (const answer of [null, "x", [], { cards: "no" }, {}]) assert.deepEqual(readNews(answer), { version: 6, updated: "", updated_by: "", cards: [] });
});

test("deck cards take pictures only from addresses the page may load", () => {
  const cases: Array<[string, string | undefined]> = [
    ["https://img.example/a.png", "https://img.example/a.png"],
    ["/images/news/a.webp", "/images/news/a.webp"],
    ["http://img.example/a.png", undefined],
    ["javascript:alert(1)", undefined],
    ["", undefined],
  ];
  for (const [image, want] of cases) assert.equal(deckCard({ ...card("wide"), image }).image, want, image);
});

test("a new card: base-36 time id, wide, UTC date", () => {
  const now = Date.UTC(2026, 7, 2, 23, 30);
  assert.deepEqual(newCard(now), { id: `card-${now.toString(36)}`, kind: "wide", title: "", text: "", image: "", link: "", tag: "", date: "2026-08-02" });
});

test("editor counts, deletion and moves", () => {
  assert.deepEqual([3, 1, 0].map(cardsCountText), ["3 карточек", "1 карточка", "0 карточек"]);
  const three = [card("wide", "a"), card("wide", "b"), card("wide", "c")];
  const ids = (cs: { id: string }[]) => cs.map((c) => c.id);
  const last = afterDelete(three, 2);
  assert.deepEqual([ids(last.cards), last.selected], [["a", "b"], 1]);
  const first = afterDelete(three, 0);
  assert.deepEqual([ids(first.cards), first.selected], [["b", "c"], 0]);
  assert.equal(afterDelete([card("wide")], 0).selected, -1);
  assert.equal(moveCard(three, 0, -1), null);
  assert.equal(moveCard(three, 2, 1), null);
  assert.deepEqual(ids(moveCard(three, 1, -1)!), ["b", "a", "c"]);
});

test("upload and publication answers", () => {
  const uploads: Array<[unknown, string]> = [
    ["not_editor", "Нет прав на загрузку картинок"],
    ["rate_limited", "Слишком много загрузок за час, подождите"],
    ["banned", "Загрузки временно закрыты"],
    ["not_an_image", "Это не картинка"],
    ["too_big", "Картинка тяжелее 6 МиБ"],
    ["no_file", "Файл не читается"],
    ["network", "Сервер загрузки недоступен"],
    ["415", "Не загрузилось (415)"],
    ["toString", "Не загрузилось (toString)"],
  ];
  for (const [status, want] of uploads) assert.equal(uploadStatusText(status), want);
  assert.deepEqual(publishOutcome({ ok: true, status: "pending" }), { kind: "pending" });
  assert.deepEqual(publishOutcome({ ok: true, status: "200" }), { kind: "published" });
  const refused = publishOutcome({ ok: false, status: "403", detail: "x".repeat(500) });
  assert.deepEqual(refused, { kind: "refused", message: `Не опубликовано (403). ${"x".repeat(160)}` });
});
