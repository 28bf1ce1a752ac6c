// The settings panel: game folder and its move, memory, window size, switches, maintenance and
// the shortcut. Always mounted; while closed it draws nothing and keeps its state.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke, listen } from "../bridge";
import { Icon } from "../kit/icon";
import { readMemory, readSettingsHidden } from "../lib/readers";
import { asRecord } from "../lib/values";
import { useLive } from "../providers/live";
import { useTexts } from "../providers/texts";
import { DialogBackdrop } from "./dialog_frame";
import { DialogPortal } from "./dialog_portal";
import { useLaunchLink } from "./launch_link";
import { LAYERS } from "./layers";
import { MaintenanceOverlay, type MaintenanceMode, ResetConfirmDialog } from "./maintenance";
import { buttonStyle, MemoryControl, MemoryRiskDialog } from "./memory_control";
import {
  DEFAULT_SETTINGS,
  describeWhitelist,
  hiddenParts,
  markClick,
  type MoveProgress,
  moveStep,
  normalizeSettings,
  typedSize,
  type UserSettings,
  WINDOW_PRESETS,
} from "./settings_rules";
import { shownError } from "./shown_error";

// The page's own version, shown in the footer; kept equal to the launcher's.
export const PAGE_VERSION = "7.0.0";

const SKY = "#38bdf8";
const NO_SPIN = "[appearance:textfield] [&::-webkit-inner-spin-button]:appearance-none [&::-webkit-outer-spin-button]:appearance-none";

function Section({ id, icon, title, children }: { id: string; icon?: string; title: string; children: ComponentChildren }) {
  return (
    <section data-section={id} style={{ marginBottom: 20 }}>
      <div class="flex items-center" style={{ gap: 6, marginBottom: 10, fontSize: 11, fontWeight: 700, letterSpacing: ".08em", textTransform: "uppercase", color: "#9ca3af" }}>
        {icon && <Icon name={icon} size={13} />}
        <span>{title}</span>
      </div>
      {children}
    </section>
  );
}

function Switch({ id, label, on, onChange }: { id: string; label: string; on: boolean; onChange: (on: boolean) => void }) {
  return (
    <label data-switch={id} class="flex cursor-pointer items-center justify-between" style={{ padding: "8px 0", fontSize: 13 }}>
      <span>{label}</span>
      <input type="checkbox" checked={on} onChange={(e) => onChange((e.currentTarget as HTMLInputElement).checked)} style={{ accentColor: SKY, width: 18, height: 18 }} />
    </label>
  );
}

export function SettingsPanel({ open, onClose: closePanel }: { open: boolean; onClose: () => void }) {
  const doc = useLive();
  const { t } = useTexts();
  const { reloadConfig } = useLaunchLink();
  const reload = useRef(reloadConfig);
  reload.current = reloadConfig;
  // Every way of closing makes the launch state read the settings again.
  const onClose = () => {
    closePanel();
    reload.current();
  };
  const rules = readMemory(doc);
  const hidden = hiddenParts(readSettingsHidden(doc));

  const [record, setRecord] = useState<UserSettings>(DEFAULT_SETTINGS);
  const [loadFailed, setLoadFailed] = useState(false);
  // Set from closing until the next opening's settings have answered.
  const [loading, setLoading] = useState(true);
  const [defaultDir, setDefaultDir] = useState<string | null>(null);
  const [whitelist, setWhitelist] = useState<unknown>(null);
  const [systemTotal, setSystemTotal] = useState(0);
  const [move, setMove] = useState<MoveProgress | null>(null);
  const [error, setError] = useState("");
  const [saved, setSaved] = useState(false);
  const [riskOpen, setRiskOpen] = useState(false);
  const [resetOpen, setResetOpen] = useState(false);
  const [mode, setMode] = useState<MaintenanceMode>(null);
  const [shortcutMessage, setShortcutMessage] = useState("");
  const [revealed, setRevealed] = useState(false);
  const counter = useRef(0);
  // From a move's start to its final event the folder on disk may change under the panel: a
  // save of the record loaded before would write the old folder back.
  const [moving, setMoving] = useState(false);
  const closeTimer = useRef<number | undefined>(undefined);

  // One subscription for the life of the page.
  useEffect(() => {
    const stop = listen<unknown>("relocate-status", (e) => {
      const step = moveStep(e.payload);
      if (step.kind === "progress") {
        setMove(step.status);
        setMoving(true);
        return;
      }
      // The launch state reads the settings again on this final event itself (and then
      // saves a name typed during the move); a second read from here could answer after
      // that save with the name from before it.
      setMove(null);
      setMoving(false);
      if (step.kind === "error") setError(shownError(step.error));
      else if (step.dir !== null) setRecord((r) => ({ ...r, game_dir: step.dir }));
    });
    return () => {
      stop();
      clearTimeout(closeTimer.current);
    };
  }, []);

  useEffect(() => {
    if (!open) {
      setLoading(true);
      return;
    }
    let alive = true;
    invoke("get_config").then(
      (v) => {
        if (!alive) return;
        setLoading(false);
        const shown = normalizeSettings(v);
        setRecord(shown);
        setLoadFailed(false);
        if (shown.memory_mb < rules.steps[0]) setRevealed(true);
      },
      (e) => {
        if (!alive) return;
        setLoading(false);
        setRecord(DEFAULT_SETTINGS);
        setLoadFailed(true);
        setError(shownError(e));
      },
    );
    invoke("get_memory_info").then(
      (v) => {
        const total = Number(asRecord(v)?.system_total_mb);
        if (alive) setSystemTotal(Number.isFinite(total) ? total : 0);
      },
      () => alive && setSystemTotal(0),
    );
    invoke<string>("plugin:path|resolve_directory", { directory: "home" })
      .then((home) => invoke<string>("plugin:path|join", { paths: [home, ".Tarvelin"] }))
      .then(
        (dir) => alive && setDefaultDir(typeof dir === "string" ? dir : "~/.Tarvelin"),
        () => alive && setDefaultDir("~/.Tarvelin"),
      );
    return () => {
      alive = false;
    };
  }, [open]);

  // The whitelist line: on each opening and after every maintenance step.
  useEffect(() => {
    if (!open) return;
    let alive = true;
    invoke("whitelist_status").then(
      (v) => alive && setWhitelist(v),
      () => alive && setWhitelist(null),
    );
    return () => {
      alive = false;
    };
  }, [open, mode]);

  if (!open) return null;

  const edit = (patch: Partial<UserSettings>) => setRecord((r) => ({ ...r, ...patch }));
  const shownDir = record.game_dir ?? defaultDir ?? t("settings.path_loading", "Загрузка пути...");

  const runSave = () => {
    setError("");
    const shown = normalizeSettings(record);
    setRecord(shown);
    invoke("save_config", { config: shown }).then(
      () => {
        reloadConfig();
        setSaved(true);
        clearTimeout(closeTimer.current);
        closeTimer.current = window.setTimeout(() => {
          setSaved(false);
          onClose();
        }, 800);
      },
      (e) => {
        console.error("[Settings] save failed:", e);
        setError(shownError(e));
      },
    );
  };
  const onSave = () => {
    if (record.memory_mb < rules.criticalBelow) setRiskOpen(true);
    else runSave();
  };

  const onPickFolder = () => {
    invoke("plugin:dialog|open", {
      options: { directory: true, multiple: false, title: t("settings.pick_folder", "Выберите папку для игры"), defaultPath: shownDir },
    }).then(
      (chosen) => {
        if (typeof chosen !== "string" || chosen === shownDir) return;
        setError("");
        setMoving(true);
        setMove({ phase: "scan", progress: 0, detail: t("settings.move_preparing", "Подготовка переноса..."), done: false, error: null });
        invoke("relocate_game_dir", { newDir: chosen }).catch((e) => {
          setMove(null);
          setMoving(false);
          setError(shownError(e));
        });
      },
      (e) => {
        console.error("[Settings] folder dialog failed:", e);
        setError(shownError(e));
      },
    );
  };

  const onShortcut = () => {
    invoke("create_desktop_shortcut").then(
      () => setShortcutMessage(t("settings.shortcut_done", "Ярлык создан на рабочем столе")),
      (e) => setShortcutMessage(t("settings.shortcut_failed", "Не удалось создать ярлык: {error}", { error: String(e) })),
    );
  };

  const onMark = (m: number) => {
    const click = markClick(rules, m, counter.current);
    counter.current = click.counter;
    if (click.reveal) setRevealed(true);
    edit({ memory_mb: click.memory, memory_manual: true });
  };

  const saveDisabled = saved || loadFailed || moving;
  const inputStyle = { width: 90, padding: "6px 8px", borderRadius: 8, background: "rgba(0,0,0,.30)", border: "1px solid rgba(255,255,255,.12)", color: "#fff", fontSize: 13 };

  return (
    <DialogPortal layer={LAYERS.SettingsPanel} name="SettingsPanel">
      <DialogBackdrop shade={0.6} blur={6} padding={16} onPress={onClose}>
        <div
          data-settings={loading ? "loading" : "loaded"}
          class="flex flex-col"
          style={{
            width: "32.5rem",
            maxWidth: "100%",
            maxHeight: "100%",
            borderRadius: 24,
            background: "var(--glass-tint-strong)",
            backdropFilter: "var(--glass-blur-thick)",
            WebkitBackdropFilter: "var(--glass-blur-thick)",
            border: "1px solid var(--glass-hairline)",
            color: "#e5e7eb",
            animation: "tl-dialog-in var(--dur-base) var(--ease-out)",
          }}
        >
          <div class="flex items-center justify-between" style={{ padding: "18px 22px 12px" }}>
            <span style={{ fontSize: 17, fontWeight: 700, color: "#fff" }}>{t("settings.title", "Настройки")}</span>
            <button type="button" data-close aria-label={t("common.close", "Закрыть")} class="cursor-pointer" style={{ color: "#9ca3af" }} onClick={onClose}>
              <Icon name="x" size={18} />
            </button>
          </div>
          <div class="custom-scrollbar min-h-0 flex-1 overflow-y-auto" style={{ padding: "4px 22px 8px" }}>
            {!hidden("folder") && (
              <Section id="folder" icon="folder-open" title={t("settings.game_dir", "Папка игры")}>
                <div class="flex items-center" style={{ gap: 8 }}>
                  <div
                    data-game-dir
                    title={shownDir}
                    class="min-w-0 flex-1"
                    style={{ padding: "8px 10px", borderRadius: 10, background: "rgba(0,0,0,.30)", fontFamily: "monospace", fontSize: 12, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}
                  >
                    {shownDir}
                  </div>
                  <button
                    type="button"
                    data-change-dir
                    disabled={move !== null}
                    class="cursor-pointer"
                    style={{ ...buttonStyle("rgba(56,189,248,.15)", SKY), opacity: move ? 0.6 : 1 }}
                    onClick={onPickFolder}
                  >
                    {move ? t("settings.moving", "Перенос...") : t("settings.change", "Изменить")}
                  </button>
                </div>
                {move && (
                  <div data-move style={{ marginTop: 10, fontSize: 12 }}>
                    <div class="flex justify-between" style={{ marginBottom: 4 }}>
                      <span data-move-detail>{move.detail || t("settings.moving_files", "Перенос файлов...")}</span>
                      <span data-move-percent style={{ color: SKY }}>{`${move.progress}%`}</span>
                    </div>
                    <div style={{ height: 6, borderRadius: 9999, background: "rgba(255,255,255,.08)", overflow: "hidden" }}>
                      <div style={{ width: `${Math.min(100, Math.max(0, move.progress))}%`, height: "100%", background: SKY }} />
                    </div>
                    <div style={{ color: "#9ca3af", marginTop: 6 }}>{t("settings.moving_hint", "Не закрывайте лаунчер: файлы копируются и проверяются по SHA-256")}</div>
                  </div>
                )}
              </Section>
            )}
            {!hidden("memory") && (
              <Section id="memory" icon="cpu" title={t("settings.memory", "Оперативная память")}>
                <MemoryControl
                  memory={record.memory_mb}
                  rules={rules}
                  revealed={revealed}
                  systemTotalMb={systemTotal}
                  onSlide={(mb) => edit({ memory_mb: mb, memory_manual: true })}
                  onMark={onMark}
                />
              </Section>
            )}
            {!hidden("resolution") && (
              <Section id="resolution" icon="monitor" title={t("settings.resolution", "Разрешение окна при запуске")}>
                <div class="flex flex-wrap" style={{ gap: 6, marginBottom: 10 }}>
                  {WINDOW_PRESETS.map((p) => {
                    const on = record.width === p.width && record.height === p.height;
                    return (
                      <button
                        type="button"
                        key={p.label}
                        data-preset={p.label}
                        data-selected={on ? "true" : undefined}
                        class="cursor-pointer"
                        style={buttonStyle(on ? "rgba(56,189,248,.18)" : "rgba(255,255,255,.05)", on ? SKY : "#d1d5db", on ? `1px solid ${SKY}` : undefined)}
                        onClick={() => edit({ width: p.width, height: p.height })}
                      >
                        {p.label}
                      </button>
                    );
                  })}
                </div>
                <div class="flex items-center" style={{ gap: 8, fontSize: 12 }}>
                  <span>W</span>
                  <input data-width type="number" class={NO_SPIN} value={record.width} style={inputStyle} onInput={(e) => edit({ width: typedSize((e.currentTarget as HTMLInputElement).value) })} />
                  <span>H</span>
                  <input data-height type="number" class={NO_SPIN} value={record.height} style={inputStyle} onInput={(e) => edit({ height: typedSize((e.currentTarget as HTMLInputElement).value) })} />
                </div>
              </Section>
            )}
            {!hidden("extra") && (
              <Section id="extra" icon="sliders-horizontal" title={t("settings.extra", "Дополнительно")}>
                {!hidden("fullscreen") && <Switch id="fullscreen" label={t("settings.fullscreen", "Полноэкранный режим")} on={record.fullscreen} onChange={(on) => edit({ fullscreen: on })} />}
                {!hidden("crash_reports") && (
                  <Switch
                    id="crash_reports"
                    label={t("settings.crash_reports", "Отправка отчётов о крашах")}
                    on={record.send_crash_reports !== false}
                    onChange={(on) => edit({ send_crash_reports: on })}
                  />
                )}
                {!hidden("whitelist") && (
                  <div data-whitelist style={{ fontSize: 12, color: "#9ca3af", paddingTop: 6 }}>
                    {describeWhitelist(whitelist, t)}
                  </div>
                )}
              </Section>
            )}
            {!hidden("maintenance") && (
              <Section id="maintenance" title={t("settings.maintenance", "Обслуживание и Исправление")}>
                <div class="grid grid-cols-2" style={{ gap: 8 }}>
                  {!hidden("verify") && (
                    <button type="button" data-verify class="cursor-pointer" style={buttonStyle("rgba(56,189,248,.12)", SKY)} onClick={() => setMode("verify")}>
                      {t("settings.verify", "Проверить целостность")}
                    </button>
                  )}
                  {!hidden("reset") && (
                    <button type="button" data-reset class="cursor-pointer" style={buttonStyle("rgba(239,68,68,.12)", "#f87171", "1px solid rgba(239,68,68,.45)")} onClick={() => setResetOpen(true)}>
                      {t("settings.reset", "Сброс и переустановка")}
                    </button>
                  )}
                </div>
                {!hidden("shortcut") && (
                  <button type="button" data-shortcut class="w-full cursor-pointer" style={{ ...buttonStyle("rgba(255,255,255,.06)", "#e5e7eb"), marginTop: 8 }} onClick={onShortcut}>
                    {t("settings.shortcut", "Создать ярлык на рабочем столе")}
                  </button>
                )}
                {shortcutMessage && (
                  <div data-shortcut-message style={{ fontSize: 12, color: "#9ca3af", marginTop: 6 }}>
                    {shortcutMessage}
                  </div>
                )}
              </Section>
            )}
          </div>
          {error && (
            <div data-error style={{ margin: "0 22px 10px", padding: "8px 10px", borderRadius: 10, background: "rgba(239,68,68,.12)", border: "1px solid rgba(239,68,68,.45)", color: "#fca5a5", fontSize: 12, whiteSpace: "pre-line" }}>
              {error}
            </div>
          )}
          <div class="flex items-center justify-between" style={{ padding: "12px 22px 18px", borderTop: "1px solid rgba(255,255,255,.06)" }}>
            <span data-footer-version style={{ fontSize: 11, color: "#6b7280" }}>{`Tarvelin v${PAGE_VERSION}`}</span>
            <div class="flex" style={{ gap: 8 }}>
              <button type="button" data-cancel class="cursor-pointer" style={buttonStyle("rgba(255,255,255,.06)", "#e5e7eb")} onClick={onClose}>
                {t("common.cancel", "Отмена")}
              </button>
              <button
                type="button"
                data-save
                disabled={saveDisabled}
                class={saveDisabled ? "cursor-not-allowed" : "cursor-pointer"}
                style={{ ...buttonStyle("rgba(34,197,94,.85)", "#fff", "1px solid rgba(34,197,94,.9)"), opacity: saveDisabled && !saved ? 0.5 : 1 }}
                onClick={onSave}
              >
                {saved ? t("settings.saved", "Сохранено ✓") : t("common.save", "Сохранить")}
              </button>
            </div>
          </div>
        </div>
      </DialogBackdrop>
      {riskOpen && (
        <MemoryRiskDialog
          memory={record.memory_mb}
          onChange={() => setRiskOpen(false)}
          onAccept={() => {
            setRiskOpen(false);
            runSave();
          }}
        />
      )}
      <ResetConfirmDialog
        open={resetOpen}
        onClose={() => setResetOpen(false)}
        onConfirm={() => {
          setResetOpen(false);
          setMode("reset");
        }}
      />
      <MaintenanceOverlay mode={mode} onClose={() => setMode(null)} />
    </DialogPortal>
  );
}
