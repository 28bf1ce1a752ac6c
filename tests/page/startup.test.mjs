// The page's start-up against the real back end: what its burst of calls asks of the hosts.
import { test } from "node:test";
import assert from "node:assert/strict";
import { eventually, openPage, releaseCurrentVersion, useHostAndBrowser } from "./harness.mjs";
import { closePage } from "./live_page.mjs";

const ctx = useHostAndBrowser({ world: true });
const DOWNLOAD = "dl.tarvelin.test";
const RAW = "raw.github.test";
const API = "api.github.test";

let revision = 1;

// The requests the hosts have seen so far, by what was asked.
async function requestCounts() {
  const repo = ctx.host.world.repo;
  const asked = {
    "live on the download host": [DOWNLOAD, "/live.json"],
    "its signature": [DOWNLOAD, "/live.json.sig"],
    "live on the raw host": [RAW, `/${repo}/main/live.json`],
    "its signature there": [RAW, `/${repo}/main/live.json.sig`],
    "news on the download host": [DOWNLOAD, "/news-v6.json"],
    "news on the raw host": [RAW, `/${repo}/main/news-v6.json`],
    "the latest release on GitHub's API": [API, `/repos/${repo}/releases/latest`],
  };
  const counts = {};
  for (const [what, [host, path]] of Object.entries(asked)) counts[what] = (await ctx.host.query(`requests ${host} ${path}`)).length;
  return counts;
}

const since = (before, after) => Object.fromEntries(Object.entries(after).map(([k, v]) => [k, v - before[k]]));

// Publishes a live document (its replies `delay` ms late) and opens a page; answers the page
// and the request counts taken just before it opened, once the page has drawn the fetched
// document (a declared theme token no component uses marks it) and (unless `settle` is false)
// every call of its start-up has been answered. The counts are taken once the back end has
// finished every call it took ("slow-live" waits for that), so a call of an earlier page that
// was still under way, its requests perhaps caught by this test's routes, is not counted as
// this start-up's.
async function startUp(delay = 0, { settle = true } = {}) {
  await releaseCurrentVersion(ctx.host);
  const mark = `${revision}px`;
  await ctx.host.control(`slow-live ${delay} ${JSON.stringify({ revision: revision++, ui: { mark }, theme: { "--shell-width": mark } })}`);
  const before = await requestCounts();
  const page = await openPage(ctx.chrome.browser, ctx.host);
  await page.waitForFunction((m) => document.documentElement.style.getPropertyValue("--shell-width") === m, mark);
  if (settle) await eventually(() => page.callsPending === 0, "the page's calls answered");
  return { page, before };
}

test("a start-up asks each mirror once for the live document and its signature, and GitHub once for the release, also with slow mirrors", async () => {
  for (const delay of [0, 1500]) {
    const { page, before } = await startUp(delay);
    const asked = since(before, await requestCounts());
    for (const what of ["live on the download host", "its signature", "live on the raw host", "its signature there", "the latest release on GitHub's API"])
      assert.equal(asked[what], 1, `${what}, mirrors ${delay} ms late: ${JSON.stringify(asked)}`);
    await closePage(page);
  }
});

test("news asked again while the first fetch is on the wire share its answer", async () => {
  const cards = { version: 6, updated: "", updated_by: "", cards: [{ id: "a", kind: "wide", title: "Зимний сезон", text: "", image: "", link: "", date: "", tag: "" }] };
  const repo = ctx.host.world.repo;
  await ctx.host.control(`hold ${DOWNLOAD} /news-v6.json ${JSON.stringify(cards)}`);
  await ctx.host.control(`hold ${RAW} /${repo}/main/news-v6.json ${JSON.stringify(cards)}`);
  const { page, before } = await startUp(0, { settle: false });
  // The fetched live document replaced the held one and the view asked again: that call waits
  // for the fetch of its mount, still held.
  assert.deepEqual(await ctx.host.query("news-waiters 1 []"), { waiting: true });
  // Counted while held, once the held fetch's requests have arrived: a later fetch (the window
  // gaining focus) is one of its own.
  let asked;
  await eventually(async () => {
    asked = since(before, await requestCounts());
    return asked["news on the download host"] > 0 && asked["news on the raw host"] > 0;
  }, "the held fetch's requests");
  assert.equal(asked["news on the download host"], 1, JSON.stringify(asked));
  assert.equal(asked["news on the raw host"], 1, JSON.stringify(asked));
  await ctx.host.control("release-held");
  await page.waitForSelector("[data-main] [data-news='deck'] [data-page]");
  assert.match(await page.locator("[data-main] [data-news='deck']").innerText(), /Зимний сезон/);
  await closePage(page);
});
