// The auth service refused this launcher version: offers the self-update.
import { useState } from "preact/hooks";
import { addresses, invoke } from "../bridge";
import { safeOpen } from "../lib/safe_open";
import { useTexts } from "../providers/texts";
import { LAYERS } from "./layers";
import { buttonStyle, glassCard, ModalLayer } from "./modal_layer";

export function UpdateRequiredDialog({ minVersion, onClose }: { minVersion: string; onClose: () => void }) {
  const { t, link } = useTexts();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const update = () => {
    setBusy(true);
    setError("");
    invoke("do_launcher_update").then(
      () => {},
      (e) => {
        setError(typeof e === "string" ? e : e instanceof Error ? e.message : String(e));
        setBusy(false);
      },
    );
  };
  return (
    <ModalLayer layer={LAYERS.UpdateRequiredDialog} name="update-required" dim={0.8}>
      <div
        role="dialog"
        aria-modal="true"
        style={glassCard("32rem", "rgba(56,189,248,.55)")}
      >
        <h2 data-title style={{ color: "#38bdf8", fontSize: "1.2rem", fontWeight: 700, margin: "0 0 12px" }}>
          {t("update.required.title", "Нужна новая версия лаунчера")}
        </h2>
        <p data-body>
          {t("update.required.body", "Сервер больше не пускает эту версию. Обновление займёт минуту, лаунчер перезапустится сам.")}
          {minVersion !== "" && ` ${t("update.required.min", "Нужна версия")} ${minVersion} ${t("update.required.orNewer", "или новее")}.`}
        </p>
        {error !== "" && (
          <div data-error style={{ marginTop: 12, padding: "10px 12px", borderRadius: 10, background: "rgba(239,68,68,.12)", border: "1px solid rgba(239,68,68,.4)", color: "#fecaca", whiteSpace: "pre-line" }}>
            {error}
          </div>
        )}
        <div class="flex justify-end" style={{ gap: 10, marginTop: 16 }}>
          <button type="button" data-later onClick={onClose} style={buttonStyle("rgba(255,255,255,.1)")}>
            {t("common.later", "Позже")}
          </button>
          <button type="button" data-site onClick={() => safeOpen(link("download", addresses().site))} style={buttonStyle("rgba(255,255,255,.1)")}>
            {t("update.required.site", "Скачать с сайта")}
          </button>
          <button type="button" data-now disabled={busy} onClick={update} style={{ ...buttonStyle("#0ea5e9"), opacity: busy ? 0.6 : 1 }}>
            {busy ? t("update.required.busy", "Обновляем...") : t("update.required.now", "Обновить")}
          </button>
        </div>
      </div>
    </ModalLayer>
  );
}
