// Texts of the maintenance actions: the stage of a progress status, short file lists, the
// verification report and the player-data labels of a reset.
import { lookupText } from "../lib/texts";
import { asRecord } from "../lib/values";

const STAGES: ReadonlyArray<[string[], string, string]> = [
  [["мод", "mods", "архив"], "maintenance.stage.mods", "Загрузка компонентов и модов..."],
  [["java", "temurin", "библиот"], "maintenance.stage.libraries", "Загрузка системных библиотек..."],
  [["дерев", "сверк", "проверк"], "maintenance.stage.verify", "Проверка целостности файлов..."],
  [["игра", "клиент", "http", "/", "\\"], "maintenance.stage.pack", "Загрузка ресурсов сборки..."],
];

export function maintenanceStageText(status: string): string {
  if (status === "") return lookupText("maintenance.stage.resources", "Загрузка ресурсов...");
  const lower = status.toLowerCase();
  for (const [needles, key, fallback] of STAGES) {
    if (needles.some((n) => lower.includes(n))) return lookupText(key, fallback);
  }
  return lookupText("maintenance.stage.config", "Подготовка конфигурации...");
}

export function shortFileList(paths: string[]): string {
  const names = paths.map((p) => {
    const last = p.slice(p.lastIndexOf("/") + 1);
    return last === "" ? p : last;
  });
  if (names.length > 6) {
    return lookupText("maintenance.list_more", "{list} и ещё {more}", { list: names.slice(0, 6).join(", "), more: names.length - 6 });
  }
  return names.join(", ");
}

const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);

export function verifyReportText(report: unknown): string {
  const r = asRecord(report) ?? {};
  const restored = texts(r.restored);
  const removed = texts(r.removed);
  const archives = texts(r.archives);
  const out = [lookupText("verify.checked", "Проверено файлов: {count}.", { count: Number(r.checked ?? 0) })];
  if (restored.length) out.push(lookupText("verify.restored", "Восстановлено {count}: {list}.", { count: restored.length, list: shortFileList(restored) }));
  if (removed.length) out.push(lookupText("verify.removed", "Удалено лишних: {count} ({list}).", { count: removed.length, list: shortFileList(removed) }));
  if (archives.length) out.push(lookupText("verify.archives", "Заново распакованы архивы: {list}.", { list: shortFileList(archives) }));
  if (r.java_reinstall === true) out.push(lookupText("verify.java", "Java повреждена и будет переустановлена при следующем запуске."));
  if (out.length === 1) out.push(lookupText("verify.clean", "Всё совпадает с сервером, чинить нечего."));
  return out.join(" ");
}

const DATA_LABELS: Record<string, [string, string]> = {
  saves: ["reset.data.saves", "одиночные миры"],
  screenshots: ["reset.data.screenshots", "скриншоты"],
  schematics: ["reset.data.schematics", "схемы"],
  xaero: ["reset.data.xaero", "карты Xaero"],
  journeymap: ["reset.data.journeymap", "карты JourneyMap"],
};

export function resetDataLabel(name: string): string | undefined {
  const lower = name.toLowerCase();
  if (!Object.hasOwn(DATA_LABELS, lower)) return undefined;
  const [key, fallback] = DATA_LABELS[lower];
  return lookupText(key, fallback);
}

// The answer of `describe_reset`: the game folder, whether it is a drive root, its game-owned
// top-level entries and the number of the others; none when the answer is no record.
export interface ResetDescription {
  dir: string;
  root: boolean;
  entries: string[];
  foreign: number;
}

export function readResetDescription(value: unknown): ResetDescription | null {
  const r = asRecord(value);
  if (!r) return null;
  return {
    dir: typeof r.dir === "string" ? r.dir : "",
    root: r.root === true,
    entries: Array.isArray(r.entries) ? r.entries.filter((e): e is string => typeof e === "string") : [],
    foreign: typeof r.foreign === "number" ? r.foreign : 0,
  };
}

// A reset may be confirmed once the description has come and the folder is no drive root
// (the dialog then shows "reset.root" instead).
export function resetConfirmable(description: ResetDescription | null): boolean {
  return description !== null && !description.root;
}

export interface ProgressRecord {
  status: string;
  progress: number;
  downloaded_mb?: number;
  total_mb?: number;
  speed_mb_s?: number;
  eta_seconds?: number;
  current_file?: string;
}

const num = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);

// The next progress record: the event, its percentage never below the previous one's.
export function nextProgress(previous: ProgressRecord | null, payload: unknown): ProgressRecord | null {
  const p = asRecord(payload);
  if (!p) return previous;
  const progress = num(p.progress) ?? 0;
  return {
    status: typeof p.status === "string" ? p.status : "",
    progress: previous && previous.progress > progress ? previous.progress : progress,
    downloaded_mb: num(p.downloaded_mb),
    total_mb: num(p.total_mb),
    speed_mb_s: num(p.speed_mb_s),
    eta_seconds: num(p.eta_seconds),
    current_file: typeof p.current_file === "string" ? p.current_file : undefined,
  };
}
