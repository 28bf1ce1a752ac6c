// The browser tests' harness: one page host (the back end, optionally against the HTTPS
// service double in a home of its own) and one headless chromium that maps the double's
// host names to it and trusts its test CA through an NSS store in a fresh HOME.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { deflateSync, inflateSync } from "node:zlib";
import { after, before } from "node:test";
import { chromium } from "playwright-core";

const hostProgram = process.env.TARVELIN_PAGE_HOST;
const bridgeScript = process.env.TARVELIN_PAGE_BRIDGE;
const chromiumPath = process.env.TARVELIN_CHROMIUM ?? "/usr/bin/chromium";

export async function startHost({ world = false } = {}) {
  const home = mkdtempSync(join(tmpdir(), "tarvelin-page-"));
  for (const d of [".local/share", ".config", "run"]) mkdirSync(join(home, d), { recursive: true });
  const args = ["--bridge", bridgeScript, ...(world ? ["--world"] : [])];
  const proc = spawn(hostProgram, args, {
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, ".local/share"),
      XDG_CONFIG_HOME: join(home, ".config"),
      XDG_RUNTIME_DIR: join(home, "run"),
    },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const lines = createInterface({ input: proc.stdout });
  const queue = [];
  const waiting = [];
  lines.on("line", (l) => (waiting.length ? waiting.shift()(l) : queue.push(l)));
  const nextLine = () =>
    new Promise((resolve, reject) => {
      if (queue.length) return resolve(queue.shift());
      const timer = setTimeout(() => reject(new Error("page host did not answer")), 15000);
      waiting.push((l) => {
        clearTimeout(timer);
        resolve(l);
      });
    });
  const first = await nextLine();
  const m = /^PAGE_HOST (http:\/\/127\.0\.0\.1:\d+)$/.exec(first);
  assert.ok(m, `unexpected first line: ${first}`);
  const host = {
    home,
    origin: m[1],
    async control(line) {
      proc.stdin.write(line + "\n");
      assert.equal(await nextLine(), "OK", line);
    },
    async query(line) {
      proc.stdin.write(line + "\n");
      return JSON.parse(await nextLine());
    },
    async stop() {
      proc.stdin.end("quit\n");
      const code = await new Promise((resolve) => proc.once("exit", (c, signal) => resolve(c ?? signal)));
      rmSync(home, { recursive: true, force: true });
      // A crash or a leak report of the host fails the run too.
      assert.equal(code, 0, "page host exit");
    },
  };
  if (world) host.world = await host.query("world");
  return host;
}

// Chromium with a HOME of its own; with the host's double, the double's names resolve to
// 127.0.0.1 and its CA is trusted (certificate checks stay on).
export async function startBrowser(host) {
  const home = mkdtempSync(join(tmpdir(), "tarvelin-chromium-"));
  const args = [];
  if (host.world) {
    const db = join(home, ".pki", "nssdb");
    mkdirSync(db, { recursive: true });
    const run = (a) => assert.equal(spawnSync("certutil", a, { stdio: "inherit" }).status, 0, a.join(" "));
    run(["-N", "-d", `sql:${db}`, "--empty-password"]);
    run(["-A", "-d", `sql:${db}`, "-n", "tarvelin-test-ca", "-t", "C,,", "-i", host.world.ca]);
    // Port 443 of every name goes to the double's port, so the page's own addresses built from
    // bare host names (heads, changelog, shop) reach it; other ports keep theirs.
    const rules = host.world.hosts.flatMap((h) => [`MAP ${h}:443 127.0.0.1:${host.world.port}`, `MAP ${h} 127.0.0.1`]);
    args.push(`--host-resolver-rules=${rules.join(",")}`);
  }
  const browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args,
    env: { ...process.env, HOME: home },
  });
  return {
    browser,
    async close() {
      await browser.close();
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// One host and one browser for a test file: started before its tests, stopped after them.
// The answer's `host` and `chrome` are set once the tests run.
export function useHostAndBrowser(options) {
  const ctx = {};
  before(async () => {
    ctx.host = await startHost(options);
    ctx.chrome = await startBrowser(ctx.host);
  });
  after(async () => {
    await ctx.chrome?.close();
    await ctx.host?.stop();
  });
  return ctx;
}

// A 900 × 600 page that records the console and the page's calls; `context` adds options of
// the browser context (time zone, permissions).
export async function openPage(browser, host, { before, waitUntil = "load", context: contextOptions = {} } = {}) {
  const context = await browser.newContext({ viewport: { width: 900, height: 600 }, ...contextOptions });
  // The suites run beside the others on a loaded machine.
  context.setDefaultTimeout(90000);
  const page = await context.newPage();
  page.consoleLines = [];
  page.on("console", (m) => page.consoleLines.push(m.text()));
  // The page's calls still on their way (the host's event stream is not one of them).
  page.callsPending = 0;
  const isCall = (r) => r.url().endsWith("/__host/invoke");
  page.on("request", (r) => isCall(r) && page.callsPending++);
  for (const done of ["requestfinished", "requestfailed"]) page.on(done, (r) => isCall(r) && page.callsPending--);
  // The page's calls answered so far, each as {command, args}.
  page.callsAnswered = [];
  page.on("requestfinished", (r) => {
    if (!isCall(r)) return;
    const { command, args } = JSON.parse(r.postData() ?? "{}");
    page.callsAnswered.push({ command, args });
  });
  if (before) await before(page);
  await page.goto(host.origin + "/", { waitUntil });
  return page;
}

// Publishes live documents on the host's double (revisions counting up) and opens pages on
// them. `screenWith` waits until the document (marked by a declared theme token no component
// uses) is drawn and the page's calls have all been answered; with `reload` that page is
// loaded again instead of a new one.
// Serves the running version as the latest release on the host's double (once per host), so
// the page's update-access notice never covers what a suite presses.
const released = new WeakSet();
export async function releaseCurrentVersion(host) {
  if (released.has(host)) return;
  await host.control("release v7.0.0");
  released.add(host);
}

export function livePublisher(ctx) {
  let revision = 1;
  const publish = async (doc) => ctx.host.control(`live ${JSON.stringify({ revision: revision++, ...doc })}`);
  const screenWith = async (doc, options = {}) => {
    await releaseCurrentVersion(ctx.host);
    let page = options.reload;
    // A fetch of the previous document still finishing in the back end can put it back in the
    // launcher's memo right after the publication emptied it; the page then draws the older
    // document, and the publication is made again.
    for (let attempt = 1; ; attempt++) {
      const mark = `${revision}px`;
      await publish({ ...doc, ui: { mark, ...(doc.ui ?? {}) }, theme: { ...(doc.theme ?? {}), "--shell-width": mark } });
      if (page) await page.reload();
      else page = await openPage(ctx.chrome.browser, ctx.host, options);
      const drawn = (m) => document.documentElement.style.getPropertyValue("--shell-width") === m;
      try {
        await page.waitForFunction(drawn, mark, { timeout: attempt < 3 ? 30_000 : 90_000 });
        break;
      } catch (e) {
        if (attempt === 3) throw e;
        await eventually(() => page.callsPending === 0, "the page's calls answered");
      }
    }
    await eventually(() => page.callsPending === 0, "the page's calls answered");
    return page;
  };
  return { publish, screenWith };
}

// A width × height RGB PNG of one colour [r, g, b].
export function solidPng(width, height, [r, g, b]) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const byte of buf) c = crcTable[(c ^ byte) & 255] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, body) => {
    const out = Buffer.alloc(12 + body.length);
    out.writeUInt32BE(body.length, 0);
    out.write(type, 4, "ascii");
    body.copy(out, 8);
    out.writeUInt32BE(crc(out.subarray(4, 8 + body.length)), 8 + body.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => [r, g, b]).flat())]);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// Answers GET host path on the double with a body of its own (a Buffer or a text), after
// `when` ms or never ("hang").
export async function serve(host, hostName, path, type, body, when = "") {
  const data = Buffer.from(body);
  await host.control(`serve-bytes ${hostName} ${path} ${type} ${data.length ? data.toString("base64") : "-"} ${when}`.trimEnd());
}

// Waits until the page's console holds a line that starts with `prefix`.
export async function consoleLine(page, prefix) {
  const find = () => page.consoleLines.find((l) => l.startsWith(prefix));
  await eventually(find, `console line "${prefix}…"`);
  return find();
}

// For openPage's `before`: animation frames are held back while `window.__frames.hold` is
// true, as a busy machine holds them, and `window.__frames.release()` lets them go; work the
// page leaves for after the next frame (Preact's effects) then runs late. A `waitForFunction`
// meanwhile needs `{ polling: N }`: its default polling waits for frames of the page.
export const holdFrames = (page) =>
  page.addInitScript(() => {
    const held = [];
    const request = window.requestAnimationFrame.bind(window);
    window.__frames = { hold: false, release: () => ((window.__frames.hold = false), held.splice(0).forEach((f) => request(f))) };
    window.requestAnimationFrame = (f) => (window.__frames.hold ? held.push(f) && -1 : request(f));
  });

// Waits until `condition` (may be async) holds, checking every 50 ms for at most `limit` ms
// of the clock (as long as the pages' own waits: a loaded machine answers late, not never).
export async function eventually(condition, what = "condition", limit = 90_000) {
  const end = Date.now() + limit;
  for (;;) {
    if (await condition()) return;
    if (Date.now() > end) throw new Error(`${what} never held`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Waits until the finite animations and transitions of `selector`'s element, of what it holds
// and of the elements around it have ended (endless ones, such as a pulse, go on): a picture
// taken before shows a dialog still fading in. Others (a backdrop's slow drift) are not waited for.
export async function animationsEnded(page, selector) {
  await page.waitForFunction((s) => {
    const e = document.querySelector(s);
    if (!e) return false;
    const animations = e.getAnimations({ subtree: true });
    for (let up = e.parentElement; up; up = up.parentElement) animations.push(...up.getAnimations());
    return animations.every((a) => a.playState !== "running" || a.effect?.getComputedTiming().endTime === Infinity);
  }, selector);
}

// An RGB(A) 8-bit PNG (what chromium's screenshots are) decoded to {width, height, pixel(x, y)}.
export function decodePng(buffer) {
  let at = 8;
  let width = 0, height = 0, channels = 0;
  const data = [];
  while (at < buffer.length) {
    const length = buffer.readUInt32BE(at);
    const type = buffer.toString("ascii", at + 4, at + 8);
    const body = buffer.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.equal(body[8], 8, "bit depth");
      channels = { 2: 3, 6: 4 }[body[9]];
      assert.ok(channels, "colour type");
    } else if (type === "IDAT") {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x++) {
      const v = raw[y * (stride + 1) + 1 + x];
      const a = x >= channels ? out[y * stride + x - channels] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? out[(y - 1) * stride + x - channels] : 0;
      let p;
      if (filter === 0) p = 0;
      else if (filter === 1) p = a;
      else if (filter === 2) p = b;
      else if (filter === 3) p = (a + b) >> 1;
      else {
        const pa = Math.abs(b - c), pb = Math.abs(a - c), pc = Math.abs(a + b - 2 * c);
        p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[y * stride + x] = (v + p) & 255;
    }
  }
  return {
    width,
    height,
    pixel(x, y) {
      const i = y * stride + x * channels;
      return [out[i], out[i + 1], out[i + 2]];
    },
  };
}
