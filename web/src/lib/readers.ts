// The live readers: pure functions from the held live document (or nothing) to one section
// with its defaults, clamps and filters applied. No reader throws.
import {
  accentRgb,
  asRecord,
  clampInt,
  cleanText,
  colorValue,
  imageSource,
  isHexColor,
  isHttpsUrl,
  type Json,
  type LiveDoc,
  liveSection,
  onUnlessFalse,
  parseTime,
  sub,
} from "./values";

const asList = (value: unknown): Json[] | undefined => (Array.isArray(value) ? value : undefined);

export interface Timings {
  liveRefreshMin: number;
  streamCheckSec: number;
  serverStatusSec: number;
  newsRefreshSec: number;
  newsSlideSec: number;
  banRecheckSec: number;
  updatedToastSec: number;
}

export function readTimings(doc: LiveDoc): Timings {
  const t = liveSection(doc, "timings");
  return {
    liveRefreshMin: clampInt(t.live_refresh_min, 2, 240, 10),
    streamCheckSec: clampInt(t.stream_check_sec, 30, 3600, 120),
    serverStatusSec: clampInt(t.server_status_sec, 10, 600, 30),
    newsRefreshSec: clampInt(t.news_refresh_sec, 15, 3600, 60),
    newsSlideSec: clampInt(t.news_slide_sec, 3, 120, 7),
    banRecheckSec: clampInt(t.ban_recheck_sec, 15, 3600, 60),
    updatedToastSec: clampInt(t.updated_toast_sec, 3, 60, 8),
  };
}

export const DEFAULT_NICK_CHARS = "A-Za-z0-9_";

export interface LaunchRules {
  blocked: boolean;
  allowNicks: string[];
  emergencyStart: boolean;
  // `allowed` tests one character against the class `chars`; it is compiled here, once per
  // document, because a text such as "z-a" passes the character filter but is no class.
  nick: { min: number; max: number; chars: string; allowed: RegExp };
  blocksNick: (nickname: string) => boolean;
}

function characterClass(chars: string): RegExp | undefined {
  try {
    return new RegExp(`^[${chars}]$`);
  } catch {
    return undefined;
  }
}

export function readLaunchRules(doc: LiveDoc, now: number): LaunchRules {
  const l = liveSection(doc, "launch");
  const until = parseTime(l.block_until);
  const blocked = l.blocked === true && (until === undefined || now < until);
  const allowNicks = (asList(l.allow_nicks) ?? []).filter((n): n is string => typeof n === "string" && n.trim() !== "");
  const min = clampInt(l.nick_min, 1, 16, 3);
  const max = clampInt(l.nick_max, min, 32, Math.max(min, 16));
  let chars = typeof l.nick_chars === "string" && /^[A-Za-z0-9_-]{1,40}$/.test(l.nick_chars) ? l.nick_chars : DEFAULT_NICK_CHARS;
  let allowed = characterClass(chars);
  if (!allowed) {
    chars = DEFAULT_NICK_CHARS;
    allowed = characterClass(chars)!;
  }
  const lowered = allowNicks.map((n) => n.toLowerCase());
  return {
    blocked,
    allowNicks,
    emergencyStart: l.emergency_start === true,
    nick: { min, max, chars, allowed },
    blocksNick: (nickname) => blocked && !lowered.includes(nickname.trim().toLowerCase()),
  };
}

const STEPS = [4096, 4608, 5120, 5632, 6144, 6656, 7168, 7680, 8192, 9216, 10240, 11264, 12288];

function memorySteps(value: unknown, fallback: number[]): number[] {
  const list = asList(value);
  if (!list) return fallback;
  const steps = [...new Set(list.filter((v): v is number => Number.isInteger(v) && (v as number) >= 1024 && (v as number) <= 65536))]
    .sort((a, b) => a - b)
    .slice(0, 40);
  return steps.length < 2 ? fallback : steps;
}

function marksAmong(marks: number[], steps: number[]): number[] {
  const kept = marks.filter((m) => steps.includes(m));
  return kept.length ? kept : [steps[0], steps[steps.length - 1]];
}

export interface MemoryRules {
  steps: number[];
  secretSteps: number[];
  marks: number[];
  secretMarks: number[];
  secretClicks: number;
  criticalBelow: number;
  recommendedGb: number;
}

export function readMemory(doc: LiveDoc): MemoryRules {
  const m = liveSection(doc, "memory");
  const steps = memorySteps(m.steps, STEPS);
  const secretSteps = memorySteps(m.secret_steps, [3584, ...STEPS]);
  return {
    steps,
    secretSteps,
    marks: marksAmong(memorySteps(m.marks, [4096, 5120, 6144, 8192, 12288]), steps),
    secretMarks: marksAmong(memorySteps(m.secret_marks, [3584, 4096, 5120, 6144, 8192, 12288]), secretSteps),
    secretClicks: clampInt(m.secret_clicks, 0, 50, 8),
    criticalBelow: clampInt(m.critical_below_mb, 0, 65536, 5120),
    recommendedGb: clampInt(m.recommended_gb, 1, 64, 5),
  };
}

export type DecorEffect = "splash" | "play_button" | "click_burst";
export interface Decor {
  enabled: boolean;
  sprite: string;
  count: number;
}

const SPRITES: Record<string, string> = { pumpkin: "/images/decor/pumpkin.png" };
const DECOR_BUILT_IN: Record<DecorEffect, { count: number; max: number }> = {
  splash: { count: 26, max: 80 },
  play_button: { count: 4, max: 8 },
  click_burst: { count: 60, max: 150 },
};

export function readDecor(doc: LiveDoc, effect: DecorEffect): Decor {
  const built = DECOR_BUILT_IN[effect];
  const d = asRecord(liveSection(doc, "decor")[effect]);
  if (!d) return { enabled: false, sprite: "pumpkin", count: built.count };
  const sprite = cleanText(d.sprite, 500);
  return {
    enabled: d.enabled === true,
    sprite: sprite !== undefined && (Object.hasOwn(SPRITES, sprite) || isHttpsUrl(sprite)) ? sprite : "pumpkin",
    count: clampInt(d.count, 0, built.max, built.count),
  };
}

export function spriteImage(sprite: string): string {
  if (Object.hasOwn(SPRITES, sprite)) return SPRITES[sprite];
  return isHttpsUrl(sprite) ? sprite : SPRITES.pumpkin;
}

export function readLook(doc: LiveDoc): { animations: boolean; blur: boolean } {
  const f = liveSection(doc, "features");
  return { animations: onUnlessFalse(f.animations), blur: onUnlessFalse(f.blur) };
}

export interface FeatureSwitches {
  offlineNotice: boolean;
  updatedToast: boolean;
  accessNotice: boolean;
  anticheatModal: boolean;
  kickModal: boolean;
  banModal: boolean;
  crashDialog: boolean;
}

export function readFeatureSwitches(doc: LiveDoc): FeatureSwitches {
  const s = sub(liveSection(doc, "features"), "show");
  return {
    offlineNotice: onUnlessFalse(s.offline_notice),
    updatedToast: onUnlessFalse(s.updated_toast),
    accessNotice: onUnlessFalse(s.access_notice),
    anticheatModal: onUnlessFalse(s.anticheat_modal),
    kickModal: onUnlessFalse(s.kick_modal),
    banModal: onUnlessFalse(s.ban_modal),
    crashDialog: onUnlessFalse(s.crash_dialog),
  };
}

export interface LookColors {
  background: string;
  border: string;
  text: string;
  glow: string;
}
export interface PlayPalette {
  idle: LookColors;
  launched: LookColors;
  banned: LookColors;
  disabled: LookColors;
  progress: string;
  hint: { normal: string; launched: string; banned: string };
}
export interface StatusPalette {
  online: string;
  maintenance: string;
  offline: string;
  checking: string;
}
export interface Colors extends PlayPalette {
  pulse: boolean;
  accent: string;
  status: StatusPalette;
}

function lookColors(value: unknown): LookColors {
  const r = asRecord(value) ?? {};
  return { background: colorValue(r.background), border: colorValue(r.border), text: colorValue(r.text), glow: colorValue(r.glow) };
}

export function readColors(doc: LiveDoc): Colors {
  const c = liveSection(doc, "colors");
  const p = sub(c, "play_button");
  const h = sub(p, "hint");
  const s = sub(c, "status");
  return {
    pulse: onUnlessFalse(p.pulse),
    accent: accentRgb(colorValue(p.accent)),
    idle: lookColors(p.idle),
    launched: lookColors(p.launched),
    banned: lookColors(p.banned),
    disabled: lookColors(p.disabled),
    progress: colorValue(p.progress),
    hint: { normal: colorValue(h.normal), launched: colorValue(h.launched), banned: colorValue(h.banned) },
    status: {
      online: colorValue(s.online),
      maintenance: colorValue(s.maintenance),
      offline: colorValue(s.offline),
      checking: colorValue(s.checking),
    },
  };
}

export interface HeaderLayout {
  logo: boolean;
  title: boolean;
  collapse: boolean;
  newsToggle: boolean;
  editorButton: boolean;
  dockHint: boolean;
}

export function readHeaderLayout(doc: LiveDoc): HeaderLayout {
  const l = liveSection(doc, "layout");
  const h = sub(l, "header");
  return {
    logo: onUnlessFalse(h.logo),
    title: onUnlessFalse(h.title),
    collapse: onUnlessFalse(h.collapse),
    newsToggle: onUnlessFalse(l.news_toggle),
    editorButton: onUnlessFalse(l.editor_button),
    dockHint: onUnlessFalse(l.dock_hint),
  };
}

export type VersionPlacement = "header" | "changelog" | "hidden";

export function readVersionPlacement(doc: LiveDoc): VersionPlacement {
  const v = liveSection(doc, "layout").version;
  return v === "changelog" || v === "hidden" ? v : "header";
}

export function readSidebarSections(doc: LiveDoc): { vtubers: boolean; top: boolean; community: boolean } {
  const s = sub(liveSection(doc, "layout"), "sidebar_sections");
  return {
    vtubers: s.vtubers !== false && s.streamers !== false,
    top: onUnlessFalse(s.top),
    community: onUnlessFalse(s.community),
  };
}

const SETTINGS_PARTS = ["fullscreen", "extra", "maintenance", "verify", "reset", "shortcut", "folder", "memory", "resolution", "crash_reports", "whitelist"];

export function readSettingsHidden(doc: LiveDoc): Set<string> {
  const list = asList(liveSection(doc, "layout").settings_hidden) ?? [];
  return new Set(list.filter((v): v is string => typeof v === "string" && SETTINGS_PARTS.includes(v)));
}

export function readShopMode(doc: LiveDoc): "embed" | "external" {
  return liveSection(doc, "features").shop_mode === "embed" ? "embed" : "external";
}

const LOGIN_TOP = /^[A-Za-z0-9_]{2,16}$/;

export function readTop(doc: LiveDoc): { enabled: boolean; mirrors: string[]; refresh: number; exclude: string[] } {
  const f = liveSection(doc, "features");
  return {
    enabled: onUnlessFalse(f.top),
    mirrors: (asList(liveSection(doc, "mirrors").top) ?? []).filter(isHttpsUrl),
    refresh: clampInt(f.top_refresh, 60, 3600, 300),
    exclude: (asList(f.top_exclude) ?? []).filter((v): v is string => typeof v === "string" && LOGIN_TOP.test(v)),
  };
}

export interface TopChip {
  streamerStyle: boolean;
  head: boolean;
  crown: boolean;
  border: string;
  background: string;
  text: string;
  shine: boolean;
  glow: boolean;
  shineColor: string;
  glowColor: string;
}

export function readTopChip(doc: LiveDoc): TopChip {
  const c = sub(liveSection(doc, "features"), "top_chip");
  const streamerStyle = c.streamer_style !== false;
  const flag = (v: unknown, d: boolean) => (typeof v === "boolean" ? v : d);
  return {
    streamerStyle,
    head: flag(c.head, true),
    crown: flag(c.crown, true),
    border: colorValue(c.border, true),
    background: colorValue(c.background),
    text: colorValue(c.text),
    shine: flag(c.shine, !streamerStyle),
    glow: flag(c.glow, !streamerStyle),
    shineColor: colorValue(c.shine_color),
    glowColor: colorValue(c.glow_color),
  };
}

export interface IdItem<T extends string> {
  id: T;
  visible: boolean;
}

export function readIdList<T extends string>(value: unknown, allowed: readonly T[]): IdItem<T>[] {
  const out: IdItem<T>[] = [];
  const taken = new Set<string>();
  for (const item of asList(value) ?? []) {
    let id: string | undefined;
    let visible = true;
    if (typeof item === "string") {
      id = item;
    } else {
      const r = asRecord(item);
      if (!r) continue;
      id = cleanText(r.id, 40);
      visible = r.visible !== false;
    }
    if (id === undefined || !allowed.includes(id as T) || taken.has(id)) continue;
    taken.add(id);
    out.push({ id: id as T, visible });
  }
  for (const id of allowed) if (!taken.has(id)) out.push({ id, visible: true });
  return out;
}

export type CommunityId = "site" | "discord" | "telegram";
export const readCommunity = (doc: LiveDoc) =>
  readIdList(liveSection(doc, "layout").community, ["site", "discord", "telegram"] as const);
export const readDockItems = (doc: LiveDoc) => readIdList(liveSection(doc, "layout").dock, ["nickname", "status"] as const);

export const BUILT_IN_SIDEBAR = ["news", "shop", "rules", "settings", "changelog"] as const;
export type BuiltInSidebarId = (typeof BUILT_IN_SIDEBAR)[number];

export interface SidebarItem {
  id: string;
  label?: string;
  icon?: string;
  url?: string;
  page?: string;
  visible: boolean;
}

const isBuiltIn = (id: string): id is BuiltInSidebarId => (BUILT_IN_SIDEBAR as readonly string[]).includes(id);
const PAGE_ID = /^[A-Za-z0-9_-]{1,40}$/;

export function readSidebarItems(doc: LiveDoc): SidebarItem[] {
  const items: SidebarItem[] = [];
  const taken = new Set<string>();
  for (const entry of asList(liveSection(doc, "layout").sidebar) ?? []) {
    const r = asRecord(entry);
    if (!r) continue;
    const id = cleanText(r.id, 40);
    if (id === undefined || taken.has(id)) continue;
    const builtIn = isBuiltIn(id);
    const page = !builtIn && typeof r.page === "string" && PAGE_ID.test(r.page) ? r.page : undefined;
    const url = isHttpsUrl(r.url) ? r.url : undefined;
    if (!builtIn && !url && !page) continue;
    taken.add(id);
    const item: SidebarItem = { id, visible: id === "settings" || r.visible !== false };
    const label = cleanText(r.label, 40);
    const icon = cleanText(r.icon, 40);
    if (label !== undefined) item.label = label;
    if (icon !== undefined) item.icon = icon;
    if (!builtIn && page === undefined && url !== undefined) item.url = url;
    if (!builtIn && page !== undefined) item.page = page;
    items.push(item);
  }
  BUILT_IN_SIDEBAR.forEach((id, order) => {
    if (taken.has(id)) return;
    const present = (ids: readonly string[]) => items.map((it, i) => (ids.includes(it.id) ? i : -1)).filter((i) => i >= 0);
    const before = present(BUILT_IN_SIDEBAR.slice(0, order));
    const after = present(BUILT_IN_SIDEBAR.slice(order + 1));
    const at = before.length ? Math.max(...before) + 1 : after.length ? Math.min(...after) : items.length;
    items.splice(at, 0, { id, visible: true });
    taken.add(id);
  });
  return items;
}

export interface Streamer {
  login: string;
  name: string;
  avatar: string;
  url: string;
}

const twitchPage = (login: string) => `https://www.twitch.tv/${login}`;

// The community's own streamers, shown when the live document names none.
export const BUILT_IN_STREAMERS: readonly Streamer[] = Object.freeze([
  { login: "corvanta", name: "Corvanta", avatar: "/images/corvanta.png", url: twitchPage("corvanta") },
  { login: "tarvelin_live", name: "Tarvelin Live", avatar: "/images/tarvelin_live.png", url: twitchPage("tarvelin_live") },
]);

const LOGIN = /^[A-Za-z0-9_]{3,25}$/;

export function readHosts(doc: LiveDoc): readonly Streamer[] {
  const list = asList(liveSection(doc, "features").hosts);
  if (!list) return BUILT_IN_STREAMERS;
  const out: Streamer[] = [];
  for (const entry of list) {
    const r = asRecord(entry);
    if (!r) continue;
    const written = cleanText(r.login, 40);
    if (written === undefined || !LOGIN.test(written) || r.visible === false) continue;
    const login = written.toLowerCase();
    out.push({
      login,
      name: cleanText(r.name, 40) ?? written,
      avatar: imageSource(r.avatar) ?? "/images/tarvelin_icon_64.png",
      url: isHttpsUrl(r.url) ? r.url : twitchPage(login),
    });
    if (out.length === 12) break;
  }
  return out;
}

export interface PageBlock {
  type: "heading" | "link" | "text";
  text: string;
  url: string;
}
export interface LivePage {
  id: string;
  title: string;
  blocks: PageBlock[];
}

export function readPages(doc: LiveDoc): Map<string, LivePage> {
  const pages = new Map<string, LivePage>();
  for (const entry of (asList(doc?.pages) ?? []).slice(0, 20)) {
    const r = asRecord(entry);
    const id = r && cleanText(r.id, 40);
    if (!r || id === undefined || !/^[A-Za-z0-9_-]+$/.test(id)) continue;
    const blocks: PageBlock[] = [];
    for (const b of (asList(r.blocks) ?? []).slice(0, 100)) {
      const br = asRecord(b);
      const text = br && cleanText(br.text, 4000);
      if (!br || text === undefined) continue;
      const type = br.type === "heading" || br.type === "link" ? br.type : "text";
      const url = isHttpsUrl(br.url) ? br.url : "";
      if (type === "link" && !url) continue;
      blocks.push({ type, text, url });
    }
    pages.set(id, { id, title: cleanText(r.title, 120) ?? id, blocks });
  }
  return pages;
}

export interface Announcement {
  id: string;
  title: string;
  text: string;
  level: "info" | "warning" | "critical";
  everyStart: boolean;
  button: string;
  url: string;
  urlLabel: string;
}

export function readAnnouncements(doc: LiveDoc, nickname: string, now: number): Announcement[] {
  const out: Announcement[] = [];
  const nick = nickname.trim().toLowerCase();
  for (const entry of asList(doc?.announcements) ?? []) {
    const r = asRecord(entry);
    if (!r) continue;
    const id = cleanText(r.id, 60);
    const text = cleanText(r.text, 2000);
    if (id === undefined || text === undefined || r.enabled === false) continue;
    const until = parseTime(r.until);
    const from = parseTime(r.from);
    if ((until !== undefined && now > until) || (from !== undefined && now < from)) continue;
    const players = (asList(r.players) ?? []).filter((p): p is string => typeof p === "string" && p.trim() !== "");
    if (players.length && !players.some((p) => p.trim().toLowerCase() === nick)) continue;
    out.push({
      id,
      title: cleanText(r.title, 120) ?? "",
      text,
      level: r.level === "warning" || r.level === "critical" ? r.level : "info",
      everyStart: onUnlessFalse(r.every_start),
      button: cleanText(r.button, 40) ?? "",
      url: isHttpsUrl(r.url) ? r.url : "",
      urlLabel: cleanText(r.url_label, 40) ?? "",
    });
    if (out.length === 10) break;
  }
  return out;
}

export interface Banner {
  text: string;
  color: string;
  url: string;
}

export function readBanner(doc: LiveDoc, now: number): Banner | undefined {
  const b = asRecord(doc?.banner);
  const text = b && cleanText(b.text, 300);
  if (!b || text === undefined || b.enabled === false) return undefined;
  const until = parseTime(b.until);
  if (until !== undefined && now > until) return undefined;
  const color = typeof b.color === "string" && isHexColor(b.color) ? b.color : "#38bdf8";
  return { text, color, url: isHttpsUrl(b.url) ? b.url : "" };
}

export interface Backdrop {
  name: string;
  image: string;
  position: string;
}

export function readBackdrops(doc: LiveDoc): { list: Backdrop[]; interval: number; shuffle: boolean } {
  const list: Backdrop[] = [];
  for (const entry of asList(doc?.backdrops) ?? []) {
    const r = asRecord(entry);
    if (!r || !isHttpsUrl(r.image)) continue;
    list.push({ name: cleanText(r.name, 60) ?? r.image, image: r.image, position: cleanText(r.position, 40) ?? "center" });
    if (list.length === 20) break;
  }
  const s = liveSection(doc, "settings");
  return { list, interval: clampInt(s.backdrop_interval, 5, 3600, 30), shuffle: s.backdrop_shuffle === true };
}
