import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative, resolve, sep } from "node:path";
import { gzipSync } from "node:zlib";
import { defineConfig, type Plugin } from "vite";
import preact from "@preact/preset-vite";
import tailwindcss from "@tailwindcss/vite";

// The typeface: six of Manrope's seven static weights (Debian's fonts-manrope), copied
// unmodified under the page's font file names; ExtraBold is left out.
const FONT_DIR = process.env.TARVELIN_FONT_DIR ?? "/usr/share/fonts/truetype/manrope";
const FONT_LICENCE = process.env.TARVELIN_FONT_COPYRIGHT ?? "/usr/share/doc/fonts-manrope/copyright";
const WEIGHTS: Array<[string, string]> = [
  ["ExtraLight", "Extralight"],
  ["Light", "Light"],
  ["Regular", "Regular"],
  ["Medium", "Medium"],
  ["SemiBold", "Semibold"],
  ["Bold", "Bold"],
];

// Budgets of the gzip-compressed page script and style sheet.
const SCRIPT_BUDGET = 110 * 1024;
const STYLE_BUDGET = 20 * 1024;

// The OFL text of the package's copyright file: the paragraph of the "License: OFL-1.1"
// stanza, with the file format's one-space indent and "." blank lines undone.
export function oflText(copyright: string): string {
  const lines = copyright.split("\n");
  const start = lines.findIndex((l) => /^License:\s*OFL-1\.1/.test(l));
  if (start < 0) throw new Error("no OFL-1.1 licence in " + FONT_LICENCE);
  const body: string[] = [];
  for (const line of lines.slice(start + 1)) {
    if (!line.startsWith(" ")) break;
    body.push(line === " ." ? "" : line.slice(1));
  }
  return body.join("\n").trimEnd() + "\n";
}

function files(dir: string): string[] {
  return readdirSync(dir).flatMap((n) => (statSync(join(dir, n)).isDirectory() ? files(join(dir, n)) : [join(dir, n)]));
}

function pageAssets(): Plugin {
  return {
    name: "tarvelin-page-assets",
    apply: "build",
    generateBundle() {
      for (const [from, to] of WEIGHTS) {
        this.emitFile({ type: "asset", fileName: `fonts/DiodrumCyrillic-${to}.ttf`, source: readFileSync(join(FONT_DIR, `Manrope-${from}.ttf`)) });
      }
      this.emitFile({ type: "asset", fileName: "fonts/OFL.txt", source: oflText(readFileSync(FONT_LICENCE, "utf8")) });
      const drawn = mkdtempSync(join(tmpdir(), "tarvelin-pictures-"));
      try {
        execFileSync("bash", [join(__dirname, "tools/draw_pictures.sh"), drawn], { stdio: "inherit" });
        for (const f of files(drawn)) this.emitFile({ type: "asset", fileName: `images/${relative(drawn, f)}`, source: readFileSync(f) });
      } finally {
        rmSync(drawn, { recursive: true, force: true });
      }
    },
  };
}

// The development server answers the files the build adds as it would ship them: the typeface
// under the page's font names, its licence and the drawn pictures (drawn once per server).
function pageAssetsServed(): Plugin {
  return {
    name: "tarvelin-page-assets-served",
    apply: "serve",
    configureServer(server) {
      const drawn = mkdtempSync(join(tmpdir(), "tarvelin-pictures-"));
      execFileSync("bash", [join(__dirname, "tools/draw_pictures.sh"), drawn], { stdio: "inherit" });
      server.httpServer?.once("close", () => rmSync(drawn, { recursive: true, force: true }));
      const fonts = new Map(WEIGHTS.map(([from, to]) => [`/fonts/DiodrumCyrillic-${to}.ttf`, join(FONT_DIR, `Manrope-${from}.ttf`)]));
      server.middlewares.use((req, res, next) => {
        const path = decodeURIComponent((req.url ?? "").split("?")[0]);
        if (path === "/fonts/OFL.txt") {
          res.setHeader("Content-Type", "text/plain; charset=utf-8");
          return res.end(oflText(readFileSync(FONT_LICENCE, "utf8")));
        }
        let file = fonts.get(path);
        if (!file && path.startsWith("/images/")) {
          const picture = resolve(drawn, path.slice("/images/".length));
          if (picture.startsWith(drawn + sep)) file = picture;
        }
        if (!file || !existsSync(file) || !statSync(file).isFile()) return next();
        res.setHeader("Content-Type", file.endsWith(".ttf") ? "font/ttf" : "image/png");
        res.end(readFileSync(file));
      });
    },
  };
}

function budgets(): Plugin {
  return {
    name: "tarvelin-budgets",
    apply: "build",
    generateBundle(_options, bundle) {
      for (const item of Object.values(bundle)) {
        const isScript = item.type === "chunk" && item.isEntry;
        const isStyle = item.type === "asset" && item.fileName.endsWith(".css");
        if (!isScript && !isStyle) continue;
        const bytes = gzipSync(item.type === "chunk" ? item.code : item.source, { level: 9 }).length;
        const budget = isScript ? SCRIPT_BUDGET : STYLE_BUDGET;
        if (bytes > budget) this.error(`${item.fileName}: ${bytes} bytes gzip, over the budget of ${budget}`);
        console.log(`${item.fileName}: ${bytes} bytes gzip (budget ${budget})`);
      }
    },
  };
}

// The style sheet link of the document matches no medium until the page script takes the
// sheet in ("src/style_sheet.ts"): a sheet whose media do not match holds back neither the
// first paint nor the splash screen's script, so the splash is painted from the document alone.
export const STYLE_SHEET_MEDIA = "not all";
export function deferStyleSheet(html: string): string {
  const link = /<link rel="stylesheet" crossorigin href="(\.\/assets\/index-[^"]+\.css)">/;
  if (!link.test(html)) throw new Error("the document has no style sheet link to defer");
  return html.replace(link, `<link rel="stylesheet" crossorigin href="$1" media="${STYLE_SHEET_MEDIA}" data-page-style>`);
}

function deferredStyleSheet(): Plugin {
  return {
    name: "tarvelin-deferred-style-sheet",
    apply: "build",
    transformIndexHtml: { order: "post", handler: deferStyleSheet },
  };
}

// The output folder is chosen by the build (TARVELIN_PAGE_OUT) so that several build
// folders never share one dist. The development server ("vite" in web/, started by
// scripts/dev.sh) listens where a debug build of the launcher looks for it, port 14320 on this
// machine, and stops rather than take another port; its live-reload socket is on the same
// port, which the development policy admits.
export default defineConfig({
  base: "./",
  plugins: [preact(), tailwindcss(), pageAssets(), pageAssetsServed(), budgets(), deferredStyleSheet()],
  server: {
    host: "localhost",
    port: 14320,
    strictPort: true,
    hmr: { protocol: "ws", host: "localhost", clientPort: 14320 },
  },
  build: {
    outDir: process.env.TARVELIN_PAGE_OUT ?? "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
});
