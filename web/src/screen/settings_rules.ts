// The settings panel's pure rules: the record it shows and saves, the memory control's
// positions and labels, the whitelist line and which sections are hidden.
import type { MemoryRules } from "../lib/readers";
import type { TextFn } from "../lib/texts";
import { asRecord } from "../lib/values";

export interface UserSettings {
  username: string;
  memory_mb: number;
  memory_manual: boolean;
  width: number;
  height: number;
  game_dir: string | null;
  fullscreen: boolean;
  send_crash_reports?: unknown;
  security_notice_accepted?: unknown;
  shortcut_created?: unknown;
}

export const DEFAULT_SETTINGS: UserSettings = Object.freeze({
  username: "",
  memory_mb: 5120,
  memory_manual: false,
  width: 1280,
  height: 720,
  game_dir: null,
  fullscreen: false,
}) as UserSettings;

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const clamp = (v: unknown, min: number, max: number, fallback: number) => (finite(v) ? Math.min(max, Math.max(min, v)) : fallback);

// The fields the settings service keeps with its own default when absent.
const CARRIED = ["send_crash_reports", "security_notice_accepted", "shortcut_created"] as const;

export function normalizeSettings(input: unknown): UserSettings {
  const r = asRecord(input) ?? {};
  const out: UserSettings = {
    username: typeof r.username === "string" ? Array.from(r.username).slice(0, 16).join("") : "",
    memory_mb: clamp(r.memory_mb, 1024, 65536, 5120),
    memory_manual: Boolean(r.memory_manual),
    width: clamp(r.width, 800, 1920, 1280),
    height: clamp(r.height, 600, 1080, 720),
    game_dir: typeof r.game_dir === "string" && r.game_dir !== "" ? r.game_dir : null,
    fullscreen: Boolean(r.fullscreen),
  };
  for (const key of CARRIED) if (Object.hasOwn(r, key)) out[key] = r[key];
  return out;
}

// "5 GB", "3.5 GB", "900 MB"; with `cyrillic` the units ГБ and МБ.
export function memoryAmount(mb: number, cyrillic = false): string {
  if (mb < 1024) return `${mb} ${cyrillic ? "МБ" : "MB"}`;
  const gb = mb / 1024;
  return `${Number.isInteger(gb) ? gb : gb.toFixed(1)} ${cyrillic ? "ГБ" : "GB"}`;
}

// The label under the slider: "4G", "3.5G", or the bare number below 1024.
export function markLabel(mb: number): string {
  if (mb < 1024) return String(mb);
  const gb = mb / 1024;
  return `${Number.isInteger(gb) ? gb : gb.toFixed(1)}G`;
}

export interface MemoryScale {
  steps: number[];
  marks: number[];
}

export function memoryScale(rules: MemoryRules, revealed: boolean): MemoryScale {
  return revealed ? { steps: rules.secretSteps, marks: rules.secretMarks } : { steps: rules.steps, marks: rules.marks };
}

// The slider position of `mb`; a value off the steps sits at the critical limit, else at 0.
export function sliderIndex(steps: number[], mb: number, criticalBelow: number): number {
  const at = steps.indexOf(mb);
  if (at >= 0) return at;
  return Math.max(0, steps.indexOf(criticalBelow));
}

// Percentage along the track of position `index`, clamped to 0..100.
export function trackPercent(index: number, count: number): number {
  const p = count > 1 ? (index / (count - 1)) * 100 : 0;
  return Math.min(100, Math.max(0, p));
}

export type MarkAlign = "left" | "right" | "center";

export function markPlacement(steps: number[], mark: number): { percent: number; align: MarkAlign } {
  const percent = trackPercent(Math.max(0, steps.indexOf(mark)), steps.length);
  return { percent, align: percent === 0 ? "left" : percent === 100 ? "right" : "center" };
}

// A click on a mark: the memory it selects and whether the hidden steps are revealed. The
// counter counts clicks on the first regular step's mark and is never reset.
export function markClick(
  rules: MemoryRules,
  mark: number,
  counter: number,
): { memory: number; counter: number; reveal: boolean } {
  const first = rules.steps[0];
  if (mark !== first) return { memory: mark, counter, reveal: false };
  const next = counter + 1;
  if (rules.secretClicks > 0 && next >= rules.secretClicks) return { memory: rules.secretSteps[0], counter: next, reveal: true };
  return { memory: first, counter: next, reveal: false };
}

export const WINDOW_PRESETS: ReadonlyArray<{ label: string; width: number; height: number }> = [
  { label: "1280×720", width: 1280, height: 720 },
  { label: "1366×768", width: 1366, height: 768 },
  { label: "1600×900", width: 1600, height: 900 },
  { label: "1920×1080", width: 1920, height: 1080 },
];

// A typed size: the number typed, an empty field 0.
export function typedSize(text: string): number {
  if (text.trim() === "") return 0;
  const n = Number(text);
  return Number.isFinite(n) ? n : 0;
}

export function describeWhitelist(status: unknown, t: TextFn): string {
  const s = asRecord(status);
  const state = s?.state;
  if (!s || state === undefined || state === "unknown") return t("whitelist.unknown", "Вайтлист античита проверяется при запуске игры.");
  const reason = typeof s.reason === "string" ? s.reason : String(s.reason ?? "");
  if (state === "ok") {
    const expires = Number(s.expires);
    if (Number.isFinite(expires) && expires !== 0) {
      const until = new Date(expires * 1000).toLocaleDateString("ru-RU");
      return t("whitelist.ok_until", "Вайтлист античита принят, действует до {until}.", { until });
    }
    return t("whitelist.ok", "Вайтлист античита принят.");
  }
  if (state === "cached") return t("whitelist.cached", "Вайтлист взят из сохранённой копии: свежий не получен ({reason}).", { reason });
  return t("whitelist.refused", "Вайтлист не принят, причина: {reason}. Античит работает в строгом режиме.", { reason });
}

// The hidden rows and sections: a section goes when it is named or all of its rows are.
export function hiddenParts(named: Set<string>): (part: string) => boolean {
  const all = (...rows: string[]) => rows.every((r) => named.has(r));
  const extra = named.has("extra") || all("fullscreen", "crash_reports", "whitelist");
  const maintenance = named.has("maintenance") || all("verify", "reset", "shortcut");
  return (part) => {
    if (part === "extra") return extra;
    if (part === "maintenance") return maintenance;
    return named.has(part);
  };
}

// The move progress shown while a folder move runs.
export interface MoveProgress {
  phase: string;
  progress: number;
  detail: string;
  done: boolean;
  error: string | null;
}

export type MoveStep = { kind: "error"; error: string } | { kind: "done"; dir: string | null } | { kind: "progress"; status: MoveProgress };

// What a "relocate-status" event does to the panel.
export function moveStep(payload: unknown): MoveStep {
  const p = asRecord(payload) ?? {};
  const error = typeof p.error === "string" && p.error !== "" ? p.error : null;
  const detail = typeof p.detail === "string" ? p.detail : "";
  if (error) return { kind: "error", error };
  if (p.done === true) return { kind: "done", dir: detail === "" ? null : detail };
  const progress = Number(p.progress);
  return {
    kind: "progress",
    status: { phase: String(p.phase ?? ""), progress: Number.isFinite(progress) ? progress : 0, detail, done: false, error: null },
  };
}
