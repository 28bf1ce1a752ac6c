// What the play dock shows and does, from the launch state, the server status and the
// update-access state: pure functions of one set of terms, recomputed at every drawing.
import type { PlayState } from "../kit/play_button";
import { lookupText } from "../lib/texts";
import { asRecord, type JsonRecord } from "../lib/values";

export type MaintenanceMode = "off" | "tech" | "unreachable";

export interface ServerStatusInfo {
  state: string;
  mode: string;
  guard: boolean;
  note: string;
}

// A `server_status` answer, or null for an empty one (a rejection or no record).
export function statusRecord(answer: unknown): ServerStatusInfo | null {
  const r = asRecord(answer);
  if (!r) return null;
  return {
    state: typeof r.state === "string" ? r.state : "checking",
    mode: typeof r.mode === "string" ? r.mode : "",
    guard: r.guard === true,
    note: typeof r.note === "string" ? r.note : "",
  };
}

export const isOpen = (s: ServerStatusInfo | null): boolean => s !== null && s.guard && s.state === "online";
export const modeOf = (s: ServerStatusInfo | null): string => (s && s.mode !== "" ? s.mode : "on");

export interface DockTerms {
  emergency: boolean;
  nickBlocked: boolean;
  banned: boolean;
  phase: "idle" | "loading" | "launched";
  checkingAccess: boolean;
  dataReady: boolean;
  status: ServerStatusInfo | null;
  loaded: boolean;
  canPlay: boolean;
  nickError: string;
  nickBlank: boolean;
}

const busy = (t: DockTerms) => t.phase !== "idle";
const serverOpen = (t: DockTerms) => t.loaded && isOpen(t.status);
const serverAllows = (t: DockTerms) => t.emergency || (serverOpen(t) && modeOf(t.status) !== "off");

export function playState(t: DockTerms): PlayState {
  if (t.banned) return "banned";
  if (t.nickBlocked && !busy(t)) return "disabled";
  if (t.phase === "loading") return "loading";
  if (t.phase === "launched") return "launched";
  if (serverAllows(t) && t.canPlay && t.dataReady) return "idle";
  return "disabled";
}

// A ban without an end, or marked permanent.
export function banIsPermanent(ban: JsonRecord): boolean {
  const end = ban.date_end;
  return ban.permanent === 1 || end === undefined || end === null || end === "" || end === 0;
}

// The ban's end in milliseconds, when it is a positive number (or a text holding one).
export function banEndMs(ban: JsonRecord): number | undefined {
  const end = ban.date_end;
  if (typeof end !== "number" && typeof end !== "string") return undefined;
  if (typeof end === "string" && end.trim() === "") return undefined;
  const n = Number(end);
  return Number.isFinite(n) && n > 0 ? n : undefined;
}

const two = (n: number) => String(n).padStart(2, "0");

export function russianDate(ms: number): string {
  const d = new Date(ms);
  return `${two(d.getDate())}.${two(d.getMonth() + 1)}.${d.getFullYear()}`;
}

export function russianDateTime(ms: number): string {
  const d = new Date(ms);
  return `${russianDate(ms)}, ${two(d.getHours())}:${two(d.getMinutes())}`;
}

export function playLabel(t: DockTerms, ban: JsonRecord | null): string {
  if (t.banned && ban) {
    const text = lookupText("dock.play.ban", "Бан");
    const until = lookupText("dock.play.banUntil", "истекает");
    if (banIsPermanent(ban)) return `${text} · ${until} ${lookupText("dock.play.banForever", "никогда")}`;
    const end = banEndMs(ban);
    return end === undefined ? text : `${text} · ${until} ${russianDate(end)}`;
  }
  if (t.nickBlocked && !busy(t)) return lookupText("dock.play.blocked", "Запуск закрыт");
  if (t.phase === "launched") return lookupText("dock.play.launched", "В игре");
  if (t.phase === "loading") return lookupText("dock.play.loading", "Загрузка");
  if (t.checkingAccess) return lookupText("dock.play.checking", "Проверка");
  return lookupText("dock.play.idle", "Запустить");
}

export function pressable(t: DockTerms): boolean {
  if (t.banned) return true;
  return !(t.nickBlocked || busy(t) || t.checkingAccess || !t.canPlay);
}

export type HintAction = { kind: "ban" } | { kind: "access" } | { kind: "maintenance"; mode: MaintenanceMode };

export interface Hint {
  text: string;
  action?: HintAction;
}

// The maintenance mode a look at the status explains, or none when it allows play.
function refusalMode(t: DockTerms): MaintenanceMode | undefined {
  if (!serverOpen(t)) return "unreachable";
  const mode = modeOf(t.status);
  if (mode === "off") return "off";
  if (mode === "tech") return "tech";
  return undefined;
}

export function dockHint(t: DockTerms, statusText: string | undefined): Hint | undefined {
  if (t.banned) return { text: lookupText("dock.hint.banned", "Запуск закрыт блокировкой. Нажмите, чтобы узнать причину и срок"), action: { kind: "ban" } };
  if (t.nickBlocked && !busy(t)) {
    return { text: lookupText("dock.hint.blocked", "Запуск временно закрыт администрацией. Подробности в Discord и Telegram сервера") };
  }
  if (t.emergency && !busy(t) && t.nickError === "" && !t.nickBlank) {
    return { text: lookupText("dock.hint.emergency", "Аварийный режим: запуск без проверки серверов") };
  }
  if (t.phase === "launched") return { text: lookupText("dock.hint.keepOpen", "Не закрывайте лаунчер, пока играете, иначе сервер вас отключит") };
  if (t.phase === "loading") return { text: statusText ?? lookupText("dock.hint.preparing", "Готовим сборку") };
  if (t.checkingAccess) return { text: lookupText("dock.hint.checkingUpdates", "Проверяем связь с сервером обновлений...") };
  if (!t.dataReady) {
    const text = lookupText("dock.hint.noData", "Данные не получены. Нажмите, чтобы узнать почему");
    return t.emergency ? { text } : { text, action: { kind: "access" } };
  }
  if (t.nickError !== "") return { text: t.nickError };
  if (t.nickBlank) return { text: lookupText("dock.hint.needNick", "Введите никнейм") };
  if (!t.loaded) return { text: lookupText("dock.hint.checking", "Проверяем сервер...") };
  const mode = refusalMode(t);
  if (mode === "unreachable") return { text: lookupText("dock.hint.unreachable", "Сервер не отвечает. Нажмите, чтобы узнать почему"), action: { kind: "maintenance", mode } };
  if (mode === "off") return { text: lookupText("dock.hint.closed", "Вход закрыт администрацией. Нажмите, чтобы узнать подробности"), action: { kind: "maintenance", mode } };
  if (mode === "tech") return { text: lookupText("dock.hint.tech", "Идут технические работы. Нажмите, чтобы узнать подробности"), action: { kind: "maintenance", mode } };
  return undefined;
}

export type PressStep = "ban" | "nothing" | "play" | "access" | "ask";

// The first steps of a press; "ask" asks the server's status afresh and goes on with
// `pressAfterStatus`.
export function pressStep(t: DockTerms): PressStep {
  if (t.banned) return "ban";
  if (t.nickBlocked) return "nothing";
  if (t.emergency) return "play";
  if (t.checkingAccess) return "nothing";
  if (!t.dataReady) return "access";
  return "ask";
}

export function pressAfterStatus(fresh: ServerStatusInfo | null, held: ServerStatusInfo | null): MaintenanceMode | "play" {
  const mode = fresh && fresh.mode !== "" ? fresh.mode : modeOf(held);
  if (mode === "off") return "off";
  if (mode === "tech") return "tech";
  if (!isOpen(fresh)) return "unreachable";
  return "play";
}

export function pillState(t: DockTerms): string {
  if (!t.status) return "checking";
  const mode = modeOf(t.status);
  if (mode === "off") return "offline";
  if (mode === "tech") return "maintenance";
  return t.status.state;
}

export function pillClick(t: DockTerms): MaintenanceMode | undefined {
  if (t.loaded && !serverOpen(t)) return "unreachable";
  const mode = modeOf(t.status);
  if (mode === "off" || mode === "tech") return mode;
  return undefined;
}

// "#rgb" and "#rgba" written out to six digits (any alpha of the colour is replaced).
export function sixDigitColor(color: string): string {
  const m = /^#([0-9a-f]{3,8})$/i.exec(color);
  if (!m) return color;
  const d = m[1];
  if (d.length === 3 || d.length === 4) return `#${d[0]}${d[0]}${d[1]}${d[1]}${d[2]}${d[2]}`;
  return `#${d.slice(0, 6)}`;
}

export function bannerColors(color: string): { background: string; border: string } {
  const six = sixDigitColor(color);
  return { background: `${six}26`, border: `${six}73` };
}
