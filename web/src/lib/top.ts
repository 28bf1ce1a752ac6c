// The top players' document as the page reads it, and how its values are written.
import { lookupText } from "./texts";
import { asRecord } from "./values";

export interface TimeEntry {
  name: string;
  seconds: number;
}
export interface KillEntry {
  name: string;
  kills: number;
}
export interface NormalTop {
  yesterdayDay: string;
  yesterday: TimeEntry[];
  allTime: TimeEntry[];
  kills: KillEntry[];
}

const NICKNAME = /^[A-Za-z0-9_]{2,16}$/;

function cleaned<K extends "seconds" | "kills">(list: unknown, key: K, excluded: Set<string>, limit: number): Array<{ name: string } & Record<K, number>> {
  if (!Array.isArray(list)) return [];
  const out: Array<{ name: string } & Record<K, number>> = [];
  for (const item of list) {
    const r = asRecord(item);
    if (!r || typeof r.name !== "string" || !NICKNAME.test(r.name)) continue;
    const value = r[key];
    if (typeof value !== "number" || !Number.isFinite(value) || excluded.has(r.name.toLowerCase())) continue;
    out.push({ name: r.name, [key]: value } as { name: string } & Record<K, number>);
    if (out.length === limit) break;
  }
  return out;
}

// Nothing (the chip hides) for a document that is no object.
export function normalizeTop(doc: unknown, exclude: readonly string[]): NormalTop | undefined {
  const top = asRecord(doc);
  if (!top) return undefined;
  const excluded = new Set(exclude.map((n) => n.toLowerCase()));
  const day = asRecord(top.yesterday) ?? {};
  const dayList = Array.isArray(day.time_top) ? day.time_top : day.time !== undefined ? [day.time] : [];
  return {
    yesterdayDay: typeof day.day === "string" ? day.day : "",
    yesterday: cleaned(dayList, "seconds", excluded, 3),
    allTime: cleaned(asRecord(top.time)?.all, "seconds", excluded, 5),
    kills: cleaned(asRecord(top.kills)?.all, "kills", excluded, 3),
  };
}

export function formatPlayTime(seconds: number): string {
  const s = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const d = Math.floor(s / 86400);
  const h = Math.floor((s % 86400) / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (d > 0) return lookupText("time.days_hours", "{d} д {h} ч", { d, h });
  if (h > 0) return lookupText("time.hours_minutes", "{h} ч {m} мин", { h, m });
  return lookupText("time.minutes", "{m} мин", { m });
}

// "YYYY-MM-DD" as "DD.MM"; any other text unchanged.
export function formatTopDay(day: string): string {
  const m = /^\d{4}-(\d{2})-(\d{2})$/.exec(day);
  return m ? `${m[2]}.${m[1]}` : day;
}
