import { test } from "node:test";
import assert from "node:assert/strict";
import { buildTextTables, FALLBACK_TEXTS, fillPlaceholders, lookupText, setCurrentTexts, textFunctions } from "../src/lib/texts";

const texts = (doc: object | null) => textFunctions(buildTextTables(doc as never));

test("the strings table: ui, else strings; a ui that is no object gives no override at all", () => {
  assert.equal(texts({ ui: { a: "ui" }, strings: { a: "strings" } }).t("a", "d"), "ui");
  assert.equal(texts({ ui: null, strings: { a: "strings" } }).t("a", "d"), "strings");
  assert.equal(texts({ strings: { a: "strings" } }).t("a", "d"), "strings");
  assert.equal(texts({ ui: "text", strings: { a: "strings" } }).t("a", "d"), "d");
  assert.equal(texts({ ui: { a: "   " } }).t("a", "d"), "d");
  assert.equal(texts({ ui: { a: 5 } }).t("a", "d"), "d");
  assert.equal(texts({ ui: { a: " kept " } }).t("a", "d"), " kept ");
  assert.equal(texts(null).t("a", "d"), "d");
});

test("placeholders are filled from own members of the parameters only", () => {
  const d = "Минимум {min} символа";
  assert.equal(texts(null).t("nick.too_short", d, { min: 3 }), "Минимум 3 символа");
  assert.equal(texts(null).t("nick.too_short", d), d);
  assert.equal(fillPlaceholders("{a} {b} {c-d}", { a: 1 }), "1 {b} {c-d}");
  assert.equal(fillPlaceholders("{toString}", {}), "{toString}");
});

test("links, endpoints and mirrors accept only their schemes", () => {
  const f = texts({
    links: { site: " http://a.example ", shop: "ftp://x", discord: 5 },
    endpoints: { up: "https://api.example/up///", plain: "http://api.example", list: ["https://x"] },
    mirrors: { status: ["https://m1.example", "http://m2.example", 7, "HTTPS://m3.example"], news: "https://x" },
  });
  assert.equal(f.link("site", "d"), "http://a.example");
  assert.equal(f.link("shop", "d"), "d");
  assert.equal(f.link("discord", "d"), "d");
  assert.equal(f.endpoint("up", "d"), "https://api.example/up");
  assert.equal(f.endpoint("plain", "d"), "d");
  assert.equal(f.endpoint("list", "d"), "d");
  assert.deepEqual(f.mirrors("status"), ["https://m1.example", "HTTPS://m3.example"]);
  assert.deepEqual(f.mirrors("news"), []);
  assert.deepEqual(f.mirrors("none"), []);
});

test("outside any provider: defaults; lookupText follows the last drawing", () => {
  assert.equal(FALLBACK_TEXTS.t("k", "{n}!", { n: 2 }), "2!");
  assert.equal(lookupText("server.online", "В сети"), "В сети");
  setCurrentTexts(texts({ ui: { "server.online": "Онлайн" } }).t);
  assert.equal(lookupText("server.online", "В сети"), "Онлайн");
  setCurrentTexts(FALLBACK_TEXTS.t);
});
