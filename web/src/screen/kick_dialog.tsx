// Tells the player that a moderator kicked them from the server.
import { useEffect, useState } from "preact/hooks";
import { listen } from "../bridge";
import { asRecord } from "../lib/values";
import { useTexts } from "../providers/texts";
import { LAYERS } from "./layers";
import { buttonStyle, ModalLayer } from "./modal_layer";

export interface KickNotice {
  reason: string;
  actor: string;
}

// A "player-kicked" payload: its JSON text, or an empty notice when it does not parse.
export function kickNotice(payload: unknown): KickNotice {
  let record: Record<string, unknown> | undefined;
  try {
    record = asRecord(typeof payload === "string" ? JSON.parse(payload) : payload);
  } catch {
    record = undefined;
  }
  const text = (v: unknown) => (typeof v === "string" ? v.trim() : "");
  return { reason: text(record?.reason), actor: text(record?.actor) };
}

export function KickDialog() {
  const { t } = useTexts();
  const [notice, setNotice] = useState<KickNotice | null>(null);
  useEffect(() => listen<unknown>("player-kicked", (e) => setNotice(kickNotice(e.payload))), []);
  if (!notice) return null;
  const title = t("kick.title", "Вас отключили от сервера");
  return (
    <ModalLayer layer={LAYERS.KickDialog} name="kick" dim={0.75} blur="2px">
      <div
        role="dialog"
        aria-modal="true"
        aria-label={title}
        style={{ width: "30rem", maxWidth: "92%", padding: 24, borderRadius: 16, background: "#181A20", border: "1px solid rgba(245,158,11,.6)", color: "#e5e7eb", fontSize: "0.9rem" }}
      >
        <h2 data-title style={{ fontSize: "1.2rem", fontWeight: 700, margin: "0 0 12px" }}>
          👋 {title}
        </h2>
        <p data-reason style={{ whiteSpace: "pre-line" }}>
          {notice.reason !== "" ? (
            <>
              {t("kick.reason", "Причина:")} <span style={{ color: "#fbbf24" }}>{notice.reason}</span>
            </>
          ) : (
            t("kick.no_reason", "Причина не указана.")
          )}
        </p>
        {notice.actor !== "" && (
          <p data-actor style={{ marginTop: 6, whiteSpace: "pre-line" }}>
            {t("kick.actor", "Отключил:")} {notice.actor}
          </p>
        )}
        <div style={{ marginTop: 12, padding: "10px 12px", borderRadius: 10, background: "rgba(34,197,94,.12)", border: "1px solid rgba(34,197,94,.35)", color: "#bbf7d0" }}>
          {t("kick.not_ban", "Это не блокировка. Игра закрыта, но вы можете запустить её снова и зайти на сервер прямо сейчас.")}
        </div>
        <div class="flex justify-end" style={{ marginTop: 16 }}>
          <button type="button" data-ok onClick={() => setNotice(null)} style={buttonStyle("#d97706")}>
            {t("common.ok", "Понятно")}
          </button>
        </div>
      </div>
    </ModalLayer>
  );
}
