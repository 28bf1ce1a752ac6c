// Value rules shared by the live readers: each takes any JSON value and never throws.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type JsonRecord = { [key: string]: Json };
export type LiveDoc = JsonRecord | null | undefined;

export function asRecord(value: unknown): JsonRecord | undefined {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as JsonRecord) : undefined;
}

// A top-level member of the document as an object; an empty object otherwise.
export function liveSection(doc: LiveDoc, name: string): JsonRecord {
  return asRecord(doc?.[name]) ?? {};
}

// A member of an object as an object; an empty object otherwise.
export function sub(obj: JsonRecord, name: string): JsonRecord {
  return asRecord(obj[name]) ?? {};
}

export function cleanText(value: unknown, limit = 200): string | undefined {
  if (typeof value !== "string" || value.length > limit) return undefined;
  const trimmed = value.trim();
  return trimmed === "" ? undefined : trimmed;
}

function parsedUrl(value: string): URL | undefined {
  try {
    return new URL(value);
  } catch {
    return undefined;
  }
}

export function isHttpsUrl(value: unknown): value is string {
  return typeof value === "string" && value.length <= 500 && parsedUrl(value)?.protocol === "https:";
}

const IMAGE_PATH = /^\/images\/[a-z0-9_\-/]+\.([A-Za-z]+)$/;
const IMAGE_EXTENSIONS = ["png", "jpg", "jpeg", "webp", "gif"];

export function imageSource(value: unknown): string | undefined {
  if (isHttpsUrl(value)) return value;
  const m = typeof value === "string" ? IMAGE_PATH.exec(value) : null;
  if (m && IMAGE_EXTENSIONS.includes(m[1].toLowerCase())) return value as string;
  return undefined;
}

// The page's number conversion: numeric texts, null, false, "" and true convert; an absent
// value, an object, a list or any other text gives the default.
export function clampInt(value: unknown, min: number, max: number, fallback: number): number {
  if (value === undefined || (typeof value === "object" && value !== null)) return fallback;
  const n = Number(value);
  if (!Number.isFinite(n)) return fallback;
  return Math.min(max, Math.max(min, Math.round(n)));
}

export function onUnlessFalse(value: unknown): boolean {
  return value !== false;
}

// "#" with 3, 4, 6 or 8 hex digits (the lengths a browser accepts), rgb()/rgba(), and where
// allowed "none"; anything else is the empty text (no override).
const HEX_COLOR = /^#([0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;
const RGB_COLOR = /^rgba?\(\s*\d{1,3}\s*,\s*\d{1,3}\s*,\s*\d{1,3}\s*(,\s*(0|1|0?\.\d+)\s*)?\)$/i;

export function isHexColor(text: string): boolean {
  return HEX_COLOR.test(text);
}

export function colorValue(value: unknown, allowNone = false): string {
  if (typeof value !== "string") return "";
  const text = value.trim();
  if (HEX_COLOR.test(text) || RGB_COLOR.test(text)) return text;
  if (allowNone && text === "none") return text;
  return "";
}

export function accentRgb(color: string): string {
  let m = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(color);
  if (m) return m.slice(1, 4).map((d) => parseInt(d + d, 16)).join(", ");
  m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(color);
  if (m) return m.slice(1, 4).map((d) => parseInt(d, 16)).join(", ");
  m = /^rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)/i.exec(color);
  if (m) return m.slice(1, 4).map((d) => String(Number(d))).join(", ");
  return "";
}

// Milliseconds of a date-time text, or undefined when it does not parse.
export function parseTime(value: unknown): number | undefined {
  if (typeof value !== "string") return undefined;
  const ms = Date.parse(value);
  return Number.isFinite(ms) ? ms : undefined;
}

// A CSS url() of the quoted, escaped address, for a style property set through the CSSOM.
export function cssUrl(address: string): string {
  return `url("${address.replace(/[\\"\n\r\f]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `)}")`;
}
