// The reset confirmation and the full-screen progress of a verification or a reset.
import { useEffect, useState } from "preact/hooks";
import { invoke, listen } from "../bridge";
import { Icon } from "../kit/icon";
import { asRecord } from "../lib/values";
import { useTexts } from "../providers/texts";
import { DialogBackdrop, warningPanel } from "./dialog_frame";
import { DialogPortal } from "./dialog_portal";
import { LAYERS } from "./layers";
import {
  maintenanceStageText,
  nextProgress,
  type ProgressRecord,
  readResetDescription,
  resetConfirmable,
  resetDataLabel,
  type ResetDescription,
  verifyReportText,
} from "./maintenance_rules";
import { buttonStyle } from "./memory_control";

export type MaintenanceMode = "verify" | "reset" | null;

const RED = "#ef4444";

export function ResetConfirmDialog({ open, onClose, onConfirm }: { open: boolean; onClose: () => void; onConfirm: () => void }) {
  const { t } = useTexts();
  const [answer, setAnswer] = useState<ResetDescription | null>(null);
  useEffect(() => {
    if (!open) return;
    let alive = true;
    setAnswer(null);
    invoke("describe_reset").then(
      (v) => alive && setAnswer(readResetDescription(v)),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [open]);
  if (!open) return null;
  const labels = (answer?.entries ?? []).map(resetDataLabel).filter((l): l is string => l !== undefined);
  const canConfirm = resetConfirmable(answer);
  return (
    <DialogPortal layer={LAYERS.ResetConfirmDialog} name="ResetConfirmDialog">
      <DialogBackdrop shade={0.8} onPress={onClose}>
        <div style={warningPanel("30rem", "rgba(239,68,68,.5)")}>
          <div style={{ color: RED, fontWeight: 800, textTransform: "uppercase", fontSize: 15, marginBottom: 10 }}>
            {"⚠️ "}
            {t("reset.title", "Сброс и переустановка файлов игры")}
          </div>
          <div>{t("reset.body", "Файлы игры в этой папке будут удалены и скачаны с сервера заново:")}</div>
          <div
            data-reset-dir
            style={{ fontFamily: "monospace", fontSize: 12, margin: "8px 0", padding: "8px 10px", borderRadius: 10, background: "rgba(0,0,0,.35)", wordBreak: "break-all" }}
          >
            {answer ? answer.dir : "..."}
          </div>
          {labels.length > 0 && (
            <div data-player-data style={{ padding: "8px 10px", borderRadius: 10, background: "rgba(239,68,68,.12)", border: "1px solid rgba(239,68,68,.45)", color: "#fecaca", marginBottom: 8 }}>
              {t("reset.player_data", "Вместе с ними пропадут {list}. Если они нужны, скопируйте их до сброса.", { list: labels.join(", ") })}
            </div>
          )}
          {answer && (
            <div data-reset-count>
              {t("reset.count", "Будет удалено записей игры: {count}.", { count: answer.entries.length })}
              {answer.foreign > 0 && ` ${t("reset.foreign", "Посторонние файлы в папке ({count}) останутся на месте.", { count: answer.foreign })}`}
            </div>
          )}
          {answer?.root && (
            <div data-reset-root style={{ color: RED, marginTop: 8 }}>
              {t("reset.root", "Папка игры указана как корень диска. Сброс в таком случае запрещён, выберите отдельную папку.")}
            </div>
          )}
          <div class="flex justify-end" style={{ gap: 10, marginTop: 16 }}>
            <button type="button" data-reset-cancel class="cursor-pointer" style={buttonStyle("rgba(255,255,255,.08)", "#e5e7eb")} onClick={onClose}>
              {t("common.cancel", "Отмена")}
            </button>
            <button
              type="button"
              data-reset-confirm
              disabled={!canConfirm}
              class={canConfirm ? "cursor-pointer" : "cursor-not-allowed"}
              style={{ ...buttonStyle("rgba(239,68,68,.85)", "#fff"), opacity: canConfirm ? 1 : 0.5 }}
              onClick={() => canConfirm && onConfirm()}
            >
              {t("reset.confirm", "Подтвердить сброс")}
            </button>
          </div>
        </div>
      </DialogBackdrop>
    </DialogPortal>
  );
}

interface OverlayState {
  mode: MaintenanceMode;
  running: boolean;
  failed: boolean;
  result: string | null;
  stage: string;
  progress: ProgressRecord | null;
}

const IDLE: OverlayState = { mode: null, running: false, failed: false, result: null, stage: "", progress: null };

function startState(mode: MaintenanceMode, t: (key: string, fallback: string) => string): OverlayState {
  const stage = mode === "verify" ? t("maintenance.verifying", "Сверка целостности файлов с сервером...") : t("maintenance.resetting", "Удаление файлов игры...");
  return { ...IDLE, mode, running: true, stage };
}

export function MaintenanceOverlay({ mode, onClose }: { mode: MaintenanceMode; onClose: () => void }) {
  const { t } = useTexts();
  const [state, setState] = useState<OverlayState>(IDLE);

  useEffect(() => {
    if (mode === null) {
      setState(IDLE);
      return;
    }
    let alive = true;
    const verify = mode === "verify";
    setState(startState(mode, t));
    const stop = listen<unknown>("launch-status", (e) => {
      if (!alive) return;
      const status = asRecord(e.payload)?.status;
      setState((s) => ({
        ...s,
        stage: typeof status === "string" && status !== "" ? maintenanceStageText(status) : s.stage,
        progress: nextProgress(s.progress, e.payload),
      }));
    });
    const finish = (failed: boolean, result: string) => alive && setState((s) => ({ ...s, running: false, failed, result }));
    if (verify) {
      invoke("force_verify_integrity").then(
        (report) => finish(false, verifyReportText(report)),
        (e) => finish(true, t("maintenance.verify_error", "Ошибка при проверке целостности: {error}", { error: String(e) })),
      );
    } else {
      invoke("reset_game_data").then(
        (answer) => finish(false, typeof answer === "string" ? answer : String(answer ?? "")),
        (e) => finish(true, t("maintenance.reset_error", "Ошибка при сбросе данных: {error}", { error: String(e) })),
      );
    }
    return () => {
      alive = false;
      stop();
    };
  }, [mode]);

  if (mode === null) return null;
  const verify = mode === "verify";
  // Until this mode's run has set its state, the last run's result must not show.
  const { running, failed, result, stage, progress } = state.mode === mode ? state : startState(mode, t);
  const percent = progress ? progress.progress : 10;
  const bar = Math.min(100, Math.max(2, percent));
  const subtitle = running
    ? verify
      ? t("maintenance.verify_running", "Сверяем каждый файл сборки с сервером. Это займёт пару минут.")
      : t("maintenance.reset_running", "Удаляем файлы игры и скачиваем сборку заново.")
    : failed
      ? t("maintenance.failed", "Операция не завершилась.")
      : verify
        ? t("maintenance.verify_done", "Проверка закончена.")
        : t("maintenance.reset_done", "Файлы игры скачаны заново.");
  const total = progress?.total_mb ?? 0;
  const speed = progress?.speed_mb_s ?? 0;
  const eta = progress?.eta_seconds ?? 0;
  return (
    <DialogPortal layer={LAYERS.MaintenanceOverlay} name="MaintenanceOverlay">
      <div
        data-maintenance={running ? "running" : failed ? "failed" : "done"}
        class="fixed inset-0 flex items-center justify-center"
        style={{ background: "rgba(0,0,0,.90)", backdropFilter: "blur(24px)", WebkitBackdropFilter: "blur(24px)", animation: "tl-dialog-in var(--dur-base) var(--ease-out)", padding: 24 }}
      >
        <div
          class="flex flex-col items-center text-center"
          style={{
            width: "36rem",
            maxWidth: "100%",
            padding: 28,
            borderRadius: 24,
            border: "1px solid rgba(56,189,248,.55)",
            boxShadow: "0 0 40px rgba(56,189,248,.25)",
            background: "var(--glass-tint-strong)",
            color: "#e5e7eb",
          }}
        >
          <div class="flex items-center justify-center" style={{ width: 56, height: 56, borderRadius: 16, background: "rgba(56,189,248,.12)", marginBottom: 14 }}>
            {running ? (
              <span class="animate-spin" style={{ display: "inline-flex", color: "#38bdf8" }}>
                <Icon name="loader-circle" size={28} />
              </span>
            ) : failed ? (
              <span style={{ display: "inline-flex", color: RED }}>
                <Icon name="triangle-alert" size={28} />
              </span>
            ) : (
              <span class="animate-bounce" style={{ display: "inline-flex", color: "#38bdf8" }}>
                <Icon name="check" size={28} />
              </span>
            )}
          </div>
          <div style={{ fontSize: 18, fontWeight: 700, color: "#fff" }}>
            {verify ? t("maintenance.verify_title", "Проверка целостности") : t("maintenance.reset_title", "Сброс и переустановка")}
          </div>
          <div data-maintenance-subtitle style={{ fontSize: 13, color: "#9ca3af", marginTop: 4, marginBottom: 16 }}>
            {subtitle}
          </div>
          {running ? (
            <div class="w-full text-left" style={{ padding: 14, borderRadius: 14, background: "rgba(0,0,0,.30)", border: "1px solid rgba(255,255,255,.08)" }}>
              <div class="flex items-center justify-between" style={{ gap: 10, marginBottom: 8 }}>
                <span data-stage style={{ fontSize: 13 }}>
                  {stage}
                </span>
                <span data-percent style={{ fontSize: 12, fontWeight: 700, color: "#38bdf8", padding: "2px 8px", borderRadius: 9999, background: "rgba(56,189,248,.12)" }}>
                  {`${percent}%`}
                </span>
              </div>
              <div style={{ height: 8, borderRadius: 9999, background: "rgba(255,255,255,.08)", overflow: "hidden" }}>
                <div data-bar style={{ width: `${bar}%`, height: "100%", background: "#38bdf8", transition: "width 300ms ease-out" }} />
              </div>
              {progress?.current_file && (
                <div data-file style={{ fontSize: 12, color: "#9ca3af", marginTop: 8, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}>
                  {`📄 ${progress.current_file}`}
                </div>
              )}
              {total > 0 && (
                <div class="flex justify-between" style={{ fontSize: 12, color: "#9ca3af", marginTop: 6 }}>
                  <span data-mb>{t("maintenance.progress", "{done} МБ / {total} МБ", { done: (progress?.downloaded_mb ?? 0).toFixed(1), total: total.toFixed(1) })}</span>
                  <span data-speed>
                    {speed > 0 ? t("maintenance.speed", "{speed} МБ/с", { speed: speed.toFixed(2) }) : t("common.loading", "Загрузка…")}
                    {eta > 0 && ` · ${t("maintenance.eta", "~{eta} сек", { eta })}`}
                  </span>
                </div>
              )}
            </div>
          ) : (
            <>
              <div
                data-result
                class="w-full"
                style={{ padding: 14, borderRadius: 14, background: "rgba(0,0,0,.30)", color: failed ? RED : "#38bdf8", fontSize: 13, lineHeight: 1.5, whiteSpace: "pre-line" }}
              >
                {result}
              </div>
              <button type="button" data-maintenance-ok class="w-full cursor-pointer" style={{ ...buttonStyle("rgba(56,189,248,.18)", "#fff"), marginTop: 14 }} onClick={onClose}>
                {t("common.ok", "Понятно")}
              </button>
            </>
          )}
        </div>
      </div>
    </DialogPortal>
  );
}
