import { test } from "node:test";
import assert from "node:assert/strict";
import * as r from "../src/lib/readers";
import { readTheme } from "../src/lib/theme";

const doc = (d: object) => d as never;

test("no document: every reader gives its built-in values", () => {
  assert.deepEqual(r.readTimings(null), {
    liveRefreshMin: 10, streamCheckSec: 120, serverStatusSec: 30, newsRefreshSec: 60, newsSlideSec: 7, banRecheckSec: 60, updatedToastSec: 8,
  });
  assert.deepEqual(r.readDecor(null, "splash"), { enabled: false, sprite: "pumpkin", count: 26 });
  assert.deepEqual(r.readLook(null), { animations: true, blur: true });
  assert.equal(r.readShopMode(null), "external");
  assert.equal(r.readVersionPlacement(null), "header");
  assert.deepEqual(r.readHosts(null).map((h) => h.login), ["corvanta", "tarvelin_live"]);
  assert.deepEqual(r.readSidebarItems(null).map((i) => i.id), ["news", "shop", "rules", "settings", "changelog"]);
  assert.deepEqual(r.readCommunity(null), [{ id: "site", visible: true }, { id: "discord", visible: true }, { id: "telegram", visible: true }]);
  assert.equal(r.readBanner(null, 0), undefined);
  assert.equal(r.readLaunchRules(null, 0).nick.chars, "A-Za-z0-9_");
});

test("live_refresh_min is clamped to 2..240", () => {
  const cases: Array<[unknown, number]> = [[1, 2], [500, 240], ["15", 15], [null, 2], [undefined, 10], ["abc", 10]];
  for (const [v, want] of cases) assert.equal(r.readTimings(doc({ timings: { live_refresh_min: v } })).liveRefreshMin, want, String(v));
});

test("launch rules: blocking, the nickname bounds and a character class that does not compile", () => {
  const now = Date.parse("2026-06-01T00:00:00Z");
  const rules = (launch: object) => r.readLaunchRules(doc({ launch }), now);
  assert.equal(rules({ blocked: true, block_until: "2026-01-01T00:00:00Z" }).blocked, false);
  assert.equal(rules({ blocked: true, block_until: "2027-01-01T00:00:00Z" }).blocked, true);
  assert.equal(rules({ blocked: true, block_until: "soon" }).blocked, true);
  assert.equal(rules({ blocked: "true" }).blocked, false);
  const nick = (l: object) => rules(l).nick;
  assert.deepEqual([nick({ nick_min: 10, nick_max: 4 }).min, nick({ nick_min: 10, nick_max: 4 }).max], [10, 10]);
  assert.deepEqual([nick({}).min, nick({}).max], [3, 16]);
  assert.equal(nick({ nick_max: 40 }).max, 32);
  assert.equal(nick({ nick_chars: "a-z" }).chars, "a-z");
  assert.equal(nick({ nick_chars: "a-z!" }).chars, "A-Za-z0-9_");
  // "z-a" passes the character filter but is no valid class: the built-in class is used.
  const reversed = nick({ nick_chars: "z-a" });
  assert.equal(reversed.chars, "A-Za-z0-9_");
  assert.ok(reversed.allowed.test("Q") && !reversed.allowed.test("-"));
  const blocking = rules({ blocked: true, allow_nicks: ["Admin", " ", 5] });
  assert.deepEqual(blocking.allowNicks, ["Admin"]);
  assert.equal(blocking.blocksNick(" admin "), false);
  assert.equal(blocking.blocksNick("player"), true);
});

test("memory steps and marks", () => {
  assert.deepEqual(r.readMemory(doc({ memory: { steps: [4096] } })).steps.length, 13);
  const m = r.readMemory(doc({ memory: { steps: [8192, 4096, 4096, 100, "6144"], marks: [1024, 2048] } }));
  assert.deepEqual(m.steps, [4096, 8192]);
  assert.deepEqual(m.marks, [4096, 8192]);
  assert.equal(r.readMemory(null).secretSteps[0], 3584);
});

test("decor: enabled only when exactly true, sprites known or https, counts clamped", () => {
  const d = (splash: unknown) => r.readDecor(doc({ decor: { splash } }), "splash");
  assert.equal(d({ enabled: "true" }).enabled, false);
  assert.equal(d({ enabled: true }).enabled, true);
  assert.equal(d({ sprite: "http://x.example/a.png" }).sprite, "pumpkin");
  assert.equal(d({ sprite: "https://x.example/a.png" }).sprite, "https://x.example/a.png");
  assert.equal(d({ count: 500 }).count, 80);
  assert.equal(d("on").count, 26);
  assert.equal(r.spriteImage("pumpkin"), "/images/decor/pumpkin.png");
  assert.equal(r.spriteImage("ghost"), "/images/decor/pumpkin.png");
});

test("sidebar items: object items only, built-ins inserted beside their neighbours", () => {
  const ids = (sidebar: unknown) => r.readSidebarItems(doc({ layout: { sidebar } })).map((i) => i.id);
  assert.deepEqual(ids([{ id: "changelog" }, { id: "news" }]), ["changelog", "news", "shop", "rules", "settings"]);
  assert.deepEqual(ids(["changelog", "news"]), ["news", "shop", "rules", "settings", "changelog"]);
  assert.deepEqual(ids([{ id: "rules" }, { id: "wiki", url: "https://wiki.example" }]), ["news", "shop", "rules", "settings", "changelog", "wiki"]);
  assert.deepEqual(ids([{ id: "x", url: "http://x.example" }, { id: "y", page: "bad page" }]), ["news", "shop", "rules", "settings", "changelog"]);
  const items = r.readSidebarItems(doc({ layout: { sidebar: [{ id: "settings", visible: false }, { id: "p", page: "p1", url: "https://a.example" }, { id: "news", visible: false, url: "https://a.example" }] } }));
  const byId = Object.fromEntries(items.map((i) => [i.id, i]));
  assert.equal(byId.settings.visible, true);
  assert.equal(byId.news.visible, false);
  assert.equal(byId.news.url, undefined);
  assert.deepEqual([byId.p.page, byId.p.url], ["p1", undefined]);
});

test("streamers: the built-in list only when hosts is no list; at most 12", () => {
  assert.deepEqual(r.readHosts(doc({ features: { hosts: [] } })), []);
  const hosts = r.readHosts(doc({ features: { hosts: [{ login: "Some_One", avatar: "javascript:x" }, { login: "ab" }, { login: "hidden1", visible: false }] } }));
  assert.deepEqual(hosts, [{ login: "some_one", name: "Some_One", avatar: "/images/tarvelin_icon_64.png", url: "https://www.twitch.tv/some_one" }]);
  const many = Array.from({ length: 15 }, (_, i) => ({ login: `streamer${i}` }));
  assert.equal(r.readHosts(doc({ features: { hosts: many } })).length, 12);
});

test("pages are cut at 20 before filtering; announcements, backdrops after", () => {
  const pages = [...Array.from({ length: 20 }, () => ({ id: "bad id" })), ...Array.from({ length: 5 }, (_, i) => ({ id: `p${i}` }))];
  assert.equal(r.readPages(doc({ pages })).size, 0);
  const one = r.readPages(doc({ pages: [{ id: "a", blocks: [{ type: "link", text: "x" }, { type: "heading", text: "h" }, { text: "t", url: "https://a.example" }] }] }));
  assert.deepEqual(one.get("a"), { id: "a", title: "a", blocks: [{ type: "heading", text: "h", url: "" }, { type: "text", text: "t", url: "https://a.example" }] });
  const ann = Array.from({ length: 12 }, (_, i) => ({ id: `a${i}`, text: "t", players: i === 0 ? ["Other"] : undefined }));
  assert.equal(r.readAnnouncements(doc({ announcements: ann }), "me", 0).length, 10);
  assert.equal(r.readAnnouncements(doc({ announcements: ann }), "me", 0)[0].id, "a1");
});

test("banner colours: 3, 4, 6 or 8 hex digits, else the sky colour", () => {
  const color = (c: unknown) => r.readBanner(doc({ banner: { text: "t", color: c } }), 0)?.color;
  for (const ok of ["#abc", "#abcd", "#aabbcc", "#aabbccdd"]) assert.equal(color(ok), ok);
  for (const bad of ["#abcde", "#abcdeff", "red", 5]) assert.equal(color(bad), "#38bdf8", String(bad));
  assert.equal(r.readBanner(doc({ banner: { text: "t", until: "2000-01-01T00:00:00Z" } }), Date.now()), undefined);
});

test("colours: 5- and 7-digit values are no override", () => {
  const c = r.readColors(doc({ colors: { play_button: { accent: "#4ade80", idle: { background: "#12345", border: "#1234567", text: "#fff" } } } }));
  assert.equal(c.accent, "74, 222, 128");
  assert.deepEqual(c.idle, { background: "", border: "", text: "#fff", glow: "" });
});

test("theme: names and values filtered one by one", () => {
  const theme = readTheme(doc({
    theme: {
      "--glass-tint": "url(https://x)",
      "--radius-lg": " 4px ",
      "--Radius-sm": "1px",
      "--x": "1px",
      "--shadow-md": "0 0 1px var(--x)",
      "--sky-400": "#fff;color:red",
      "--space-3": 5,
    },
  }));
  assert.deepEqual(theme, { "--radius-lg": "4px" });
});
