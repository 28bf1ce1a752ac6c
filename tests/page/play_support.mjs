// Shared steps of the play suites: a published live document, a page drawn on it with the
// auth service and a release served, and reads of the launcher's files in the double's home.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { after, before } from "node:test";
import { eventually, openPage, startBrowser, startHost } from "./harness.mjs";

// The world every play suite starts from: the auth service answers (open server, no ban) and
// the current launcher version is the latest release, so update access is "ok".
export async function prepareWorld(host) {
  await host.control("auth");
  await host.control("release v7.0.0");
}

// `hostOf` answers the suite's host once its tests run.
// An open server's status document, and the auth service's status call answering `doc`.
export const OPEN = { state: "online", players: 1, max: 10, mode: "on", note: "", guard: true };
export const serverSays = (host, doc, status = 200) => host.control(`answer GET gate.tarvelin.test /api/v1/server ${status} ${JSON.stringify(doc)}`);

export function publisher(hostOf) {
  let revision = 1;
  const publish = async (doc) => {
    const host = hostOf();
    const mark = `${revision}px`;
    await host.control(`live ${JSON.stringify({ revision: revision++, ...doc, ui: { mark, ...(doc.ui ?? {}) }, theme: { ...(doc.theme ?? {}), "--shell-width": mark } })}`);
    return mark;
  };
  // A page on the published document with its first calls answered (unless `settled` is
  // false); `reload` loads that page again instead of a new one.
  const screenWith = async (chrome, doc, options = {}) => {
    const host = hostOf();
    const mark = await publish(doc);
    const page = options.reload ?? (await openPage(chrome.browser, host, { context: { timezoneId: "Europe/Moscow" }, ...options }));
    if (options.reload) await page.reload();
    // On a loaded machine the launcher's fetch of the document can fail; the page asks for
    // it afresh only when loaded again.
    for (let tries = 1; ; tries++) {
      try {
        await page.waitForFunction((m) => document.documentElement.style.getPropertyValue("--shell-width") === m, mark, { timeout: 30000 });
        break;
      } catch (e) {
        if (tries === 3) throw e;
        await page.reload();
      }
    }
    if (options.settled !== false) await eventually(() => page.callsPending === 0, "the page's calls answered");
    return page;
  };
  return { publish, screenWith };
}

// The first file called `name` under `root`, or undefined.
export function findFile(root, name) {
  for (const entry of readdirSync(root)) {
    const path = join(root, entry);
    if (entry === name) return path;
    if (statSync(path).isDirectory()) {
      const found = findFile(path, name);
      if (found) return found;
    }
  }
  return undefined;
}

export function readConfig(host) {
  const path = findFile(host.world.home, "config.json");
  return path && existsSync(path) ? JSON.parse(readFileSync(path, "utf8")) : undefined;
}

export const hintText = (page) => page.evaluate(() => document.querySelector("[data-play]").parentElement.querySelector(":scope > p, :scope > button:not([data-play])")?.textContent ?? null);

// The names of the commands the page calls, in order, from now on.
export function commandLog(page) {
  const names = [];
  page.on("request", (r) => {
    if (r.url().endsWith("/__host/invoke")) names.push(JSON.parse(r.postData()).command);
  });
  return names;
}

// Waits for the play button's state.
export const playStateIs = (page, state) => page.waitForFunction((s) => document.querySelector("[data-play]")?.dataset.state === s, state);

// Waits until the page's device-ban check of `nick` has been answered and no call is on its
// way. The page checks a name 800 ms after it last changed; an answer that comes after a test
// has sent a ban event of its own overrides the event.
export async function deviceCheckAnswered(page, nick) {
  const answered = () => page.callsAnswered.some((c) => c.command === "check_device_ban" && c.args?.nick === nick);
  await eventually(answered, `the device-ban check of ${nick} answered`);
  await eventually(() => page.callsPending === 0, "the page's calls answered");
}

// The auth service's answer to the device-ban check: `ban` (a record) or no ban (null).
export const authBans = (host, ban) =>
  host.control(ban ? `answer POST gate.tarvelin.test /api/v1/session/check 403 ${JSON.stringify(ban)}` : "answer POST gate.tarvelin.test /api/v1/session/check 200 {}");

// Waits for the error dialog and answers its message.
export async function errorMessage(page) {
  await page.waitForSelector("[data-dialog=error] > *");
  return page.textContent("[data-dialog=error] [data-message]");
}

// Types a nickname into the dock's field, replacing what it held.
export async function typeNick(page, text) {
  await page.fill("[data-nick]", text);
}

// The topmost element at the centre of `selector`'s box lies inside `inside`.
export async function topmostIsIn(page, selector, inside) {
  return page.evaluate(
    ([s, i]) => {
      const r = document.querySelector(s).getBoundingClientRect();
      const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return Boolean(top && top.closest(i));
    },
    [selector, inside],
  );
}

// One host with the double and one browser for a suite, the world prepared before its tests;
// `screenWith(doc, options)` draws a page on a freshly published document.
export function usePlayWorld() {
  const ctx = {};
  // One hook: at the top level a second one would not wait for the first.
  before(async () => {
    ctx.host = await startHost({ world: true });
    ctx.chrome = await startBrowser(ctx.host);
    await prepareWorld(ctx.host);
  });
  after(async () => {
    await ctx.chrome?.close();
    await ctx.host?.stop();
  });
  const { publish, screenWith } = publisher(() => ctx.host);
  return { ctx, publish, screenWith: (doc, options) => screenWith(ctx.chrome, doc, options) };
}
