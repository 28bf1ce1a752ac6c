// The live look: the theme's custom properties on the root element and the two look classes.
import { asRecord, type LiveDoc } from "./values";
import { readLook } from "./readers";

const NAME = /^--[a-z0-9][a-z0-9-]{1,47}$/;
const VALUE = /^[A-Za-z0-9\s#(),.%/-]{1,160}$/;
const FORBIDDEN = /url|expression|image|attr|var\(/i;

export function readTheme(doc: LiveDoc): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [name, value] of Object.entries(asRecord(doc?.theme) ?? {})) {
    if (!NAME.test(name) || typeof value !== "string") continue;
    const v = value.trim();
    if (!VALUE.test(v) || FORBIDDEN.test(v)) continue;
    out[name] = v;
  }
  return out;
}

// Sets the theme's properties that the style sheet declares on the root element and removes
// those of the previous theme that the new one lacks; `applied` is updated in place.
export function applyTheme(theme: Record<string, string>, applied: Set<string>, root: HTMLElement = document.documentElement): void {
  for (const name of applied) if (!Object.hasOwn(theme, name)) root.style.removeProperty(name);
  applied.clear();
  const computed = getComputedStyle(root);
  for (const [name, value] of Object.entries(theme)) {
    const declared = computed.getPropertyValue(name).trim() !== "" || root.style.getPropertyValue(name) !== "";
    if (!declared) continue;
    root.style.setProperty(name, value);
    applied.add(name);
  }
}

export function applyLookClasses(doc: LiveDoc, root: HTMLElement = document.documentElement): void {
  const look = readLook(doc);
  root.classList.toggle("tl-calm", !look.animations);
  root.classList.toggle("tl-flat", !look.blur);
}
