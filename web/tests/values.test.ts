import { test } from "node:test";
import assert from "node:assert/strict";
import { accentRgb, clampInt, cleanText, colorValue, cssUrl, imageSource, isHttpsUrl } from "../src/lib/values";

test("clampInt converts like the page's number conversion, rounds halves up and clamps", () => {
  const cases: Array<[unknown, number]> = [
    [1, 2], [500, 240], ["15", 15], [null, 2], [undefined, 10], ["abc", 10], [false, 2], [true, 2],
    ["", 2], [{}, 10], [[5], 10], [12.5, 13], [" 30 ", 30], [Infinity, 10],
  ];
  for (const [value, want] of cases) assert.equal(clampInt(value, 2, 240, 10), want, JSON.stringify(value));
});

test("cleanText trims and drops blanks and texts over the limit", () => {
  assert.equal(cleanText("  a  "), "a");
  assert.equal(cleanText("   "), undefined);
  assert.equal(cleanText(5), undefined);
  assert.equal(cleanText("x".repeat(41), 40), undefined);
  assert.equal(cleanText(" " + "x".repeat(39), 40), "x".repeat(39));
});

test("addresses: https only for isHttpsUrl; page pictures or https for imageSource", () => {
  assert.ok(isHttpsUrl("https://a.example/x.png"));
  assert.ok(!isHttpsUrl("http://a.example/"));
  assert.ok(!isHttpsUrl("https://" + "a".repeat(500)));
  assert.ok(!isHttpsUrl("/images/a.png"));
  const images: Array<[unknown, string | undefined]> = [
    ["/images/decor/pumpkin.png", "/images/decor/pumpkin.png"],
    ["/images/a_b-c.JPEG", "/images/a_b-c.JPEG"],
    ["/images/../secret.png", undefined],
    ["/images/a.svg", undefined],
    ["/images/A.png", undefined],
    ["javascript:alert(1)", undefined],
    ["https://cdn.example/a.webp", "https://cdn.example/a.webp"],
  ];
  for (const [v, want] of images) assert.equal(imageSource(v), want, String(v));
});

test("colorValue takes the hex lengths a browser takes, rgb() and rgba(), and none where allowed", () => {
  const cases: Array<[unknown, string, boolean?]> = [
    ["#abc", "#abc"], ["#abcd", "#abcd"], ["#aabbcc", "#aabbcc"], ["#aabbccdd", "#aabbccdd"],
    ["#abcde", ""], ["#abcdeff", ""], ["#ab", ""], [" #FFF ", "#FFF"],
    ["rgb(1, 2, 3)", "rgb(1, 2, 3)"], ["RGBA(1,2,3,.5)", "RGBA(1,2,3,.5)"], ["rgba(1,2,3,0.25)", "rgba(1,2,3,0.25)"],
    ["rgba(1,2,3,1.5)", ""], ["rgb(1000,2,3)", ""], ["red", ""], ["none", ""], ["none", "none", true], [5, ""],
  ];
  for (const [v, want, none] of cases) assert.equal(colorValue(v, none), want, String(v));
});

test("accentRgb gives the channels of #rgb, #rrggbb and rgb()", () => {
  assert.equal(accentRgb("#0f8"), "0, 255, 136");
  assert.equal(accentRgb("#4ade80"), "74, 222, 128");
  assert.equal(accentRgb("rgba(1, 2, 3, .5)"), "1, 2, 3");
  assert.equal(accentRgb("#4ade8080"), "");
  assert.equal(accentRgb(""), "");
});

test("cssUrl quotes and escapes the address", () => {
  assert.equal(cssUrl('https://a.example/x"y\\z.png'), 'url("https://a.example/x\\22 y\\5c z.png")');
});
