// The page's texts, links, endpoints and mirror lists from the live document.
import { asRecord, type LiveDoc } from "./values";

export type Params = Record<string, unknown>;

export interface TextTables {
  strings: Record<string, string>;
  links: Record<string, string>;
  endpoints: Record<string, string>;
  mirrorSets: Record<string, string[]>;
}

function textMembers(value: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(asRecord(value) ?? {})) if (typeof v === "string") out[k] = v;
  return out;
}

export function buildTextTables(doc: LiveDoc): TextTables {
  const mirrorSets: Record<string, string[]> = {};
  for (const [k, v] of Object.entries(asRecord(doc?.mirrors) ?? {})) {
    if (Array.isArray(v)) mirrorSets[k] = v.filter((x): x is string => typeof x === "string");
  }
  // A present `ui` wins even when it is no object: then no override applies at all.
  const hasUi = doc != null && doc.ui !== undefined && doc.ui !== null;
  return {
    strings: textMembers(hasUi ? doc.ui : doc?.strings),
    links: textMembers(doc?.links),
    endpoints: textMembers(doc?.endpoints),
    mirrorSets,
  };
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

export function fillPlaceholders(text: string, params?: Params): string {
  if (!params) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) => (Object.hasOwn(params, name) ? String(params[name]) : whole));
}

export type TextFn = (key: string, fallback: string, params?: Params) => string;
export type LinkFn = (key: string, fallback: string) => string;
export type MirrorsFn = (key: string) => string[];

export interface Texts {
  t: TextFn;
  link: LinkFn;
  endpoint: LinkFn;
  mirrors: MirrorsFn;
}

export function textFunctions(tables: TextTables): Texts {
  const t: TextFn = (key, fallback, params) => {
    const own = Object.hasOwn(tables.strings, key) ? tables.strings[key] : undefined;
    return fillPlaceholders(own !== undefined && own.trim() !== "" ? own : fallback, params);
  };
  const link: LinkFn = (key, fallback) => {
    const v = Object.hasOwn(tables.links, key) ? tables.links[key].trim() : "";
    return /^https?:\/\//i.test(v) ? v : fallback;
  };
  const endpoint: LinkFn = (key, fallback) => {
    const v = Object.hasOwn(tables.endpoints, key) ? tables.endpoints[key].trim().replace(/\/+$/, "") : "";
    return /^https:\/\//i.test(v) ? v : fallback;
  };
  const mirrors: MirrorsFn = (key) =>
    (Object.hasOwn(tables.mirrorSets, key) ? tables.mirrorSets[key] : []).filter((u) => /^https:\/\//i.test(u));
  return { t, link, endpoint, mirrors };
}

// The answers outside any texts provider.
export const FALLBACK_TEXTS: Texts = {
  t: (_key, fallback, params) => fillPlaceholders(fallback, params),
  link: (_key, fallback) => fallback,
  endpoint: (_key, fallback) => fallback,
  mirrors: () => [],
};

// `t` over the strings table of the texts provider's most recent drawing, for code that runs
// outside components; before the first drawing every key answers its default.
let currentT: TextFn = FALLBACK_TEXTS.t;

export function setCurrentTexts(t: TextFn): void {
  currentT = t;
}

export function lookupText(key: string, fallback: string, params?: Params): string {
  return currentT(key, fallback, params);
}
