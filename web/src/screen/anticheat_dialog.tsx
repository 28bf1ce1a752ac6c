// The anticheat's verdict after it closed the game: it cannot be closed for 30 seconds.
import { useEffect, useState } from "preact/hooks";
import { listen } from "../bridge";
import { Icon } from "../kit/icon";
import { asRecord } from "../lib/values";
import { useTexts } from "../providers/texts";
import { DialogPortal } from "./dialog_portal";
import { LAYERS } from "./layers";

export const ANTICHEAT_LOCK_SEC = 30;

// The file of an "anticheat-violation" payload (a record or its JSON text), or the empty text.
export function violationFile(payload: unknown): string {
  let record: Record<string, unknown> | undefined;
  try {
    record = asRecord(typeof payload === "string" ? JSON.parse(payload) : payload);
  } catch {
    record = undefined;
  }
  return typeof record?.file === "string" ? record.file.trim() : "";
}

export function anticheatDots() {
  return Array.from({ length: 25 }, (_, h) => ({
    top: (h * 17) % 100,
    left: (h * 23) % 100,
    size: 4 + (h % 6),
    duration: 1.5 + (h % 3),
    delay: (h % 5) * 0.4,
  }));
}

export function AnticheatDialog() {
  const { t } = useTexts();
  // The violation is held as a fresh object per event, so that a repeated event restarts
  // the countdown even with the same file.
  const [violation, setViolation] = useState<{ file: string } | null>(null);
  const [left, setLeft] = useState(ANTICHEAT_LOCK_SEC);
  useEffect(
    () =>
      listen<unknown>("anticheat-violation", (e) => {
        setViolation({ file: violationFile(e.payload) });
        setLeft(ANTICHEAT_LOCK_SEC);
      }),
    [],
  );
  useEffect(() => {
    if (!violation || left <= 0) return;
    const timer = setTimeout(() => setLeft((s) => Math.max(0, s - 1)), 1000);
    return () => clearTimeout(timer);
  }, [violation, left]);
  if (!violation) return null;
  const locked = left > 0;
  return (
    <DialogPortal layer={LAYERS.AnticheatDialog} name="anticheat">
      <div
        data-backdrop
        class="fixed inset-0 flex items-center justify-center"
        style={{ background: "rgba(0,0,0,.95)", backdropFilter: "blur(16px)", WebkitBackdropFilter: "blur(16px)" }}
      >
        {anticheatDots().map((d, i) => (
          <span
            key={i}
            data-dot
            class="pointer-events-none absolute rounded-full"
            style={{
              top: `${d.top}%`,
              left: `${d.left}%`,
              width: d.size,
              height: d.size,
              background: "#ef4444",
              boxShadow: "0 0 8px rgba(239,68,68,.8)",
              animation: `tl-ping ${d.duration}s ease-in-out ${d.delay}s infinite`,
            }}
          />
        ))}
        <div
          role="alertdialog"
          aria-modal="true"
          aria-label={t("anticheat.title", "Модификация клиента запрещена")}
          class="relative flex flex-col items-center text-center"
          style={{ width: "24rem", maxWidth: "92%", padding: 26, borderRadius: 18, background: "#2a0d0f", border: "1px solid rgba(239,68,68,.7)", boxShadow: "0 0 50px rgba(239,68,68,.4)", color: "#fee2e2" }}
        >
          <Icon name="shield-alert" size={44} style={{ color: "#ef4444" }} />
          <h2 style={{ fontSize: "1.2rem", fontWeight: 800, margin: "12px 0 6px" }}>{t("anticheat.title", "Модификация клиента запрещена")}</h2>
          <p style={{ fontSize: "0.85rem", color: "#fca5a5" }}>{t("anticheat.subtitle", "Обнаружен сторонний софт или кастомный файл")}</p>
          <div
            data-file
            style={{ marginTop: 14, width: "100%", padding: "8px 10px", borderRadius: 8, background: "rgba(0,0,0,.45)", fontFamily: "var(--font-mono)", fontSize: "0.8rem", whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}
          >
            {t("anticheat.file", "Файл:")} <b style={{ color: "#f87171" }}>{violation.file !== "" ? violation.file : t("anticheat.unknown", "сторонний софт")}</b>
          </div>
          <button
            type="button"
            data-close
            disabled={locked}
            onClick={() => setViolation(null)}
            class="flex items-center justify-center"
            style={{ marginTop: 18, width: "100%", gap: 8, padding: "10px 0", borderRadius: 10, fontWeight: 700, background: locked ? "rgba(239,68,68,.25)" : "#dc2626", color: "#fff", cursor: locked ? "not-allowed" : "pointer" }}
          >
            {locked ? (
              <>
                {t("anticheat.wait", "Ознакомление")}
                <span data-left style={{ padding: "1px 8px", borderRadius: 999, background: "rgba(0,0,0,.35)", fontFamily: "var(--font-mono)" }}>
                  {left}s
                </span>
              </>
            ) : (
              t("anticheat.close", "Понятно (Закрыть)")
            )}
          </button>
        </div>
      </div>
    </DialogPortal>
  );
}
