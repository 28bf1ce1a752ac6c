// Pages on a published live document, and the back end's files in the host's world.
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import assert from "node:assert/strict";
import { eventually, openPage, releaseCurrentVersion } from "./harness.mjs";

let revision = 1000;

// Publishes `doc` as the live document and opens a page that has drawn it (marked by a
// declared theme token no component uses) with all of its calls answered.
export async function pageWith(ctx, doc = {}, options = {}) {
  await releaseCurrentVersion(ctx.host);
  const mark = `${revision}px`;
  await ctx.host.control(
    `live ${JSON.stringify({ revision: revision++, ...doc, ui: { mark, ...(doc.ui ?? {}) }, theme: { ...(doc.theme ?? {}), "--shell-width": mark } })}`,
  );
  const page = await openPage(ctx.chrome.browser, ctx.host, options);
  const drawn = () => page.evaluate((m) => document.documentElement.style.getPropertyValue("--shell-width") === m, mark);
  // A live fetch of an earlier page that was still on its way answers the older document; the
  // next fetch, after a reload, gets this one.
  for (let attempt = 0; !(await drawn()); attempt++) {
    await eventually(() => page.callsPending === 0, "the page's calls answered");
    if (await drawn()) break;
    assert.ok(attempt < 5, `live document ${mark} never drawn`);
    await page.reload();
    await eventually(drawn, `live document ${mark}`).catch(() => {});
  }
  await eventually(() => page.callsPending === 0, "the page's calls answered");
  return page;
}

// Closes the page's context once none of its calls is still on its way, so none of them
// answers the next page's host state.
export async function closePage(page) {
  await eventually(() => page.callsPending === 0, "the page's calls answered").catch(() => {});
  await page.context().close();
}

export const configPath = (ctx) => join(ctx.host.world.home, ".config", "com.corvanta.tarvelin", "config.json");

export function readConfig(ctx) {
  try {
    return JSON.parse(readFileSync(configPath(ctx), "utf8"));
  } catch {
    return null;
  }
}

export function writeConfig(ctx, record) {
  mkdirSync(join(ctx.host.world.home, ".config", "com.corvanta.tarvelin"), { recursive: true });
  const full = { username: "Player", memory_mb: 6144, memory_manual: true, width: 1280, height: 720, fullscreen: false, ...record };
  writeFileSync(configPath(ctx), JSON.stringify(full));
}
