// Why the server will not let the player in: technical works, no answer, or closed.
import { safeOpen } from "../lib/safe_open";
import { useRemoteConfig } from "../providers/remote_config";
import { useTexts } from "../providers/texts";
import { discordAddress } from "./discord_link";
import { LAYERS } from "./layers";
import { buttonStyle, glassCard, ModalLayer } from "./modal_layer";
import type { MaintenanceMode } from "./play_dock_rules";

const ACCENT: Record<MaintenanceMode, string> = { tech: "245, 158, 11", unreachable: "239, 68, 68", off: "239, 68, 68" };
const GREY = { color: "#9ca3af" };

export function MaintenanceDialog({ mode, note, onAccept, onClose }: { mode: MaintenanceMode; note?: string; onAccept?: () => void; onClose: () => void }) {
  const { t, link } = useTexts();
  const { config } = useRemoteConfig();
  const accent = ACCENT[mode];
  const [icon, title] =
    mode === "tech"
      ? ["🛠", t("maint.tech.title", "На сервере идут технические работы")]
      : mode === "unreachable"
        ? ["🛜", t("maint.unreachable.title", "Игровой сервер не отвечает")]
        : ["⛔", t("maint.off.title", "Вход закрыт администрацией")];
  const body =
    mode === "tech" ? (
      <>
        <p>{t("maint.tech.body", "Зайти можно, но сервер может вести себя нестабильно: возможны лаги, внезапные перезагрузки и отключения. Прогресс в это время лучше не считать надёжно сохранённым.")}</p>
        <p style={GREY}>{t("maint.tech.choice", "Если готовы рискнуть, запускайте. Если нет, зайдите позже, когда работы закончатся.")}</p>
      </>
    ) : mode === "unreachable" ? (
      <>
        <p>{t("maint.unreachable.body", "Лаунчер не смог связаться с игровым сервером и не знает, принимает ли тот игроков. Пока связи нет, вход закрыт.")}</p>
        <p>{t("maint.unreachable.hint", "Проверьте подключение к интернету. Если пользуетесь VPN, он может мешать: попробуйте отключить его или сменить сервер.")}</p>
        <p style={GREY}>{t("maint.unreachable.retry", "Лаунчер продолжает проверять связь сам. Как только сервер ответит, кнопка станет активной.")}</p>
      </>
    ) : (
      <>
        <p>{t("maint.off.body", "Администрация закрыла вход на сервер. Запускать игру бессмысленно: подключиться не получится.")}</p>
        <p style={GREY}>{t("maint.off.where", "Подробности и сроки есть в Discord сервера.")}</p>
      </>
    );
  return (
    <ModalLayer layer={LAYERS.MaintenanceDialog} name="maintenance" dim={0.8}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label={title}
        data-mode={mode}
        style={{ ...glassCard("34rem", `rgba(${accent}, .5)`), boxShadow: `0 0 40px rgba(${accent}, .25)` }}
      >
        <h2 data-title style={{ color: `rgb(${accent})`, fontSize: "1.2rem", fontWeight: 700, margin: "0 0 12px" }}>
          {icon} {title}
        </h2>
        <div class="flex flex-col" style={{ gap: 10 }}>
          {body}
          {note && note.trim() !== "" && (
            <div data-note style={{ whiteSpace: "pre-line", padding: "10px 12px", borderRadius: 10, background: `rgba(${accent}, .12)`, border: `1px solid rgba(${accent}, .35)` }}>
              {note}
            </div>
          )}
        </div>
        <div class="flex justify-end" style={{ gap: 10, marginTop: 18 }}>
          <button type="button" data-close onClick={onClose} style={buttonStyle("rgba(255,255,255,.08)")}>
            {mode === "tech" && onAccept ? t("maint.tech.decline", "Не сейчас") : t("common.close", "Закрыть")}
          </button>
          {mode === "tech" && onAccept && (
            <button type="button" data-accept onClick={onAccept} style={buttonStyle(`rgb(${accent})`, "#1a1204")}>
              {t("maint.tech.accept", "Понимаю, запустить")}
            </button>
          )}
          {mode !== "tech" && (
            <button type="button" data-discord onClick={() => safeOpen(discordAddress(link, config.link_discord))} style={buttonStyle("#5865f2")}>
              {t("maint.off.discord", "Открыть Discord")}
            </button>
          )}
        </div>
      </div>
    </ModalLayer>
  );
}
