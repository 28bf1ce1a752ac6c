// Runs the page's unit tests (tests/*.test.ts) under node's test runner: each file is
// bundled with esbuild into a temporary folder first, so TypeScript and JSX need no loader.
import { build } from "esbuild";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const web = join(dirname(fileURLToPath(import.meta.url)), "..");
const tests = readdirSync(join(web, "tests")).filter((f) => f.endsWith(".test.ts"));
const out = mkdtempSync(join(tmpdir(), "tarvelin-page-units-"));
let status = 1;
try {
  await build({
    entryPoints: tests.map((f) => join(web, "tests", f)),
    outdir: out,
    bundle: true,
    format: "esm",
    platform: "node",
    jsx: "automatic",
    jsxImportSource: "preact",
    outExtension: { ".js": ".mjs" },
    logLevel: "warning",
  });
  const files = readdirSync(out).map((f) => join(out, f));
  status = spawnSync(process.execPath, ["--test", ...files], { stdio: "inherit" }).status ?? 1;
} finally {
  rmSync(out, { recursive: true, force: true });
}
process.exit(status);
