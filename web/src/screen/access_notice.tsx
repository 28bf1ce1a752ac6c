// Explains a blocked or shaky connection to the release sources and offers manual downloads.
import { addresses } from "../bridge";
import { safeOpen } from "../lib/safe_open";
import type { AccessRecord } from "../providers/update_access";
import { useRemoteConfig } from "../providers/remote_config";
import { useTexts } from "../providers/texts";
import { discordAddress } from "./discord_link";
import { LAYERS } from "./layers";
import { buttonStyle, glassCard, ModalLayer } from "./modal_layer";

export function releasesPage(): string {
  const a = addresses();
  return `https://${a.githubSiteHost}/${a.githubRepository}/releases/`;
}

export function exeMirror(): string {
  return `https://${addresses().downloadHost}/cloud/exe-mirror/`;
}

export function AccessNotice({
  access,
  mode,
  checking,
  onRetry,
  onClose,
}: {
  access: AccessRecord;
  mode: "blocked" | "fallback";
  checking: boolean;
  onRetry: () => void;
  onClose: () => void;
}) {
  const { t, link } = useTexts();
  const { config } = useRemoteConfig();
  const accent = mode === "blocked" ? "239, 68, 68" : "245, 158, 11";
  const github = addresses().githubSiteHost;
  const title = mode === "blocked" ? `⛔ ${t("update.blocked.title", "Ошибка проверки обновлений")}` : `⚠ ${t("update.shaky.title", "Связь с основным сервером потеряна")}`;
  const box = { padding: "10px 12px", borderRadius: 10, background: `rgba(${accent}, .12)`, border: `1px solid rgba(${accent}, .35)` };
  return (
    <ModalLayer layer={LAYERS.AccessNotice} name="access" dim={0.8}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label={title}
        data-mode={mode}
        style={glassCard("38rem", `rgba(${accent}, .5)`)}
      >
        <h2 data-title style={{ color: `rgb(${accent})`, fontSize: "1.2rem", fontWeight: 700, margin: "0 0 12px" }}>
          {title}
        </h2>
        <div class="flex flex-col" style={{ gap: 10 }}>
          {mode === "blocked" ? (
            <>
              <p>{t("update.blocked.body", "Лаунчер не смог получить с основного сервера обновлений ни настройки, ни сведения о версии. Убедитесь, что подключение стабильно и ничего его не блокирует: VPN, антивирус, брандмауэр или ограничения провайдера.")}</p>
              <p>{t("update.blocked.github", `Лаунчеру нужен доступ к ${github}: обновления приходят только оттуда.`)}</p>
              <div style={box}>{t("update.blocked.noplay", "Пока данных нет, запуск игры закрыт: без настроек и проверки версии сервер всё равно не пустит.")}</div>
            </>
          ) : (
            <>
              <p>{t("update.shaky.body", `До ${github} лаунчер не достучался: сеть нестабильна либо доступ туда что-то блокирует. Настройки и сведения о версии получены с запасного сервера, поэтому играть можно.`)}</p>
              <p>{t("update.shaky.risk", "Имейте в виду: на такой связи возможны обрывы подключения к игровому серверу, а обновления лаунчера доходить не будут. Если играть неудобно, отключите VPN или смените в нём сервер.")}</p>
            </>
          )}
          {access.newer && access.latest !== "" && (
            <div data-newer style={box}>
              {t("update.blocked.available", "Уже вышла версия")} {access.latest}
              {access.current !== "" && ` ${t("update.blocked.yours", "(у вас {version})", { version: access.current })}`}
              {". "}
              {t("update.blocked.manual", "Пока доступа нет, скачайте её вручную по ссылкам ниже.")}
            </div>
          )}
          {access.detail !== "" && (
            <p data-detail style={{ fontFamily: "var(--font-mono)", fontSize: "0.75rem", color: "#9ca3af", whiteSpace: "pre-line", wordBreak: "break-word" }}>
              {access.detail}
            </p>
          )}
        </div>
        <div class="flex justify-end" style={{ gap: 10, marginTop: 16 }}>
          <button type="button" data-retry disabled={checking} onClick={onRetry} style={{ ...buttonStyle(`rgb(${accent})`), opacity: checking ? 0.6 : 1 }}>
            {checking ? t("update.blocked.checking", "Проверяем...") : t("update.blocked.retry", "Проверить снова")}
          </button>
          <button type="button" data-close onClick={onClose} style={buttonStyle("rgba(255,255,255,.1)")}>
            {t("common.close", "Закрыть")}
          </button>
        </div>
        <div class="flex flex-wrap justify-end" style={{ gap: 10, marginTop: 10 }}>
          <button type="button" data-download onClick={() => safeOpen(releasesPage())} style={buttonStyle("rgba(255,255,255,.06)")}>
            {t("update.blocked.download", "Скачать вручную")}
          </button>
          <button type="button" data-mirror onClick={() => safeOpen(exeMirror())} style={buttonStyle("rgba(255,255,255,.06)")}>
            {t("update.blocked.mirror", "Скачать с зеркала")}
          </button>
          <button type="button" data-help onClick={() => safeOpen(discordAddress(link, config.link_discord))} style={buttonStyle("#5865f2")}>
            {t("update.blocked.help", "Помощь в Discord")}
          </button>
        </div>
      </div>
    </ModalLayer>
  );
}
