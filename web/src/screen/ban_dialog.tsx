// The ban notice: what is banned, why, by whom and until when.
import { asRecord, type JsonRecord } from "../lib/values";
import { useTexts } from "../providers/texts";
import { LAYERS } from "./layers";
import { buttonStyle, ModalLayer } from "./modal_layer";
import { banEndMs, banIsPermanent, russianDateTime } from "./play_dock_rules";

const text = (v: unknown) => (typeof v === "string" ? v : v === undefined || v === null ? "" : String(v));

export function banEndText(info: JsonRecord): string {
  const end = banEndMs(info);
  return end === undefined ? "" : russianDateTime(end);
}

export function BanDialog({ info, onClose }: { info: unknown; onClose: () => void }) {
  const { t } = useTexts();
  const ban = asRecord(info) ?? {};
  const permanent = banIsPermanent(ban);
  const device = ban.status === "hwid_banned" || ban.status === "ip_banned";
  const nicks = text(ban.nicks);
  const reason = text(ban.reason);
  const actor = text(ban.actor);
  const end = banEndText(ban);
  const aria = t("ban.aria", "Доступ к игре заблокирован");
  const row = (name: string, value: preact.ComponentChildren, key: string) => (
    <div data-row={key} class="flex" style={{ gap: 8 }}>
      <span style={{ color: "#fca5a5", minWidth: "6rem" }}>{name}</span>
      <span style={{ whiteSpace: "pre-line", wordBreak: "break-word" }}>{value}</span>
    </div>
  );
  return (
    <ModalLayer layer={LAYERS.BanDialog} name="ban" dim={0.85}>
      <div
        role="alertdialog"
        aria-modal="true"
        aria-label={aria}
        style={{
          width: "34rem",
          maxWidth: "92%",
          padding: 26,
          borderRadius: 18,
          background: "#1A1214",
          border: "2px solid rgba(239,68,68,.85)",
          boxShadow: "0 0 48px rgba(239,68,68,.35)",
          color: "#f3f4f6",
          fontSize: "0.9rem",
        }}
      >
        <h2 data-title style={{ color: "#f87171", fontSize: "1.35rem", fontWeight: 800, margin: "0 0 14px" }}>
          ⛔ {permanent ? t("ban.title_forever", "ВЫ ЗАБАНЕНЫ НАВСЕГДА!") : t("ban.title", "ВЫ ЗАБАНЕНЫ")}
        </h2>
        {device && (
          <p data-device style={{ marginBottom: 12 }}>
            {t("ban.device", "Блокировка распространяется на это устройство")}
            {nicks !== "" && (
              <>
                {". "}
                {t("ban.device_nicks", "С него играл")}{" "}
                <span style={{ fontFamily: "var(--font-mono)", color: "#f87171", whiteSpace: "pre-line" }}>{nicks}</span>
              </>
            )}
            {". "}
            {t("ban.other_nick", "Вход другим ником тоже не сработает.")}
          </p>
        )}
        <div data-rows class="flex flex-col" style={{ gap: 6, padding: 12, borderRadius: 12, background: "rgba(0,0,0,.3)", border: "1px solid rgba(239,68,68,.25)" }}>
          {reason !== "" && row(t("ban.reason", "Причина"), reason, "reason")}
          {actor !== "" && row(t("ban.actor", "Выдал"), actor, "actor")}
          {row(
            t("ban.until", "Истекает"),
            permanent ? (
              <b style={{ color: "#ef4444" }}>{t("ban.until_forever", "никогда, блокировка бессрочная")}</b>
            ) : end !== "" ? (
              end
            ) : (
              t("ban.until_unknown", "не указано")
            ),
            "until",
          )}
        </div>
        <p style={{ marginTop: 12, fontSize: "0.75rem", color: "#9ca3af" }}>
          {t("ban.launcher_ok", "Лаунчером пользоваться можно, заблокирован только вход в игру. Если блокировку снимут, кнопка «Запустить» станет обычной в течение минуты.")}
        </p>
        <div class="flex justify-end" style={{ marginTop: 14 }}>
          <button type="button" data-ok onClick={onClose} style={buttonStyle("#dc2626")}>
            {t("common.ok", "Понятно")}
          </button>
        </div>
      </div>
    </ModalLayer>
  );
}
