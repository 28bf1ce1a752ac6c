// Shown after the game crashed: copies the diagnostics for support and links to Discord.
import { invoke } from "../bridge";
import { BrandIcon, Icon } from "../kit/icon";
import { safeOpen } from "../lib/safe_open";
import { useRemoteConfig } from "../providers/remote_config";
import { useTexts } from "../providers/texts";
import { crashDiscordAddress } from "./discord_link";
import { LAYERS } from "./layers";
import { buttonStyle, ModalLayer } from "./modal_layer";

// Writes the text a promise will give to the clipboard. The write starts at once, inside the
// player's click, with a clipboard item whose text resolves later: after an awaited command
// the gesture WebKit asks for would be gone and a plain text write refused. Where clipboard
// items are missing or refused, the plain text write is tried.
export async function writeClipboardLater(text: Promise<string>): Promise<void> {
  const clipboard = navigator.clipboard;
  if (!clipboard) throw new Error("clipboard unavailable");
  let item: Promise<void> | undefined;
  try {
    if (typeof ClipboardItem !== "undefined" && typeof clipboard.write === "function") {
      item = clipboard.write([new ClipboardItem({ "text/plain": text.then((t) => new Blob([t], { type: "text/plain" })) })]);
    }
  } catch {
    item = undefined;
  }
  const value = await text;
  if (item) {
    try {
      await item;
      return;
    } catch {
      // falls to the plain text write
    }
  }
  await clipboard.writeText(value);
}

export function CrashPanel({ copied, onCopied, onCopyFailed, onClose }: { copied: boolean; onCopied: () => void; onCopyFailed: (e: unknown) => void; onClose: () => void }) {
  const { t } = useTexts();
  const { config } = useRemoteConfig();
  const copy = () => {
    const text = invoke<unknown>("get_crash_diagnostics").then((v) => (typeof v === "string" ? v : JSON.stringify(v)));
    writeClipboardLater(text).then(onCopied, onCopyFailed);
  };
  return (
    <ModalLayer layer={LAYERS.CrashPanel} name="crash" dim={0.9} blur="16px" fade>
      <div
        role="dialog"
        aria-modal="true"
        aria-label={t("crash.title", "Игра завершилась с ошибкой")}
        style={{ width: "36rem", maxWidth: "92%", padding: 26, borderRadius: 18, background: "#15161b", border: "1px solid rgba(239,68,68,.6)", boxShadow: "0 0 44px rgba(239,68,68,.3)", color: "#e5e7eb" }}
      >
        <div class="flex items-center" style={{ gap: 12 }}>
          <span class="flex items-center justify-center" style={{ width: 44, height: 44, borderRadius: 12, background: "#dc2626", fontSize: 22 }}>
            🚨
          </span>
          <h2 data-title style={{ fontSize: "1.25rem", fontWeight: 700, margin: 0 }}>{t("crash.title", "Игра завершилась с ошибкой")}</h2>
        </div>
        <p style={{ marginTop: 12, fontSize: "0.9rem", color: "#d1d5db" }}>
          {t("crash.body", "Похоже, Minecraft или Java аварийно закрылись. Скопируйте диагностику (логи и crash-report) и отправьте её в поддержку для устранения проблемы.")}
        </p>
        <div style={{ marginTop: 14, padding: 14, borderRadius: 12, background: "rgba(0,0,0,.4)", border: "1px solid rgba(255,255,255,.08)", fontSize: "0.85rem" }}>
          <div class="flex justify-between">
            <span style={{ fontWeight: 600 }}>{t("crash.diagnostics", "Диагностика и лог ошибки")}</span>
            <b style={{ color: "#ef4444" }}>Crash Report</b>
          </div>
          <p style={{ marginTop: 8, color: "#9ca3af" }}>• {t("crash.report_ready", "Автоматически сформирован отчёт отладки JVM и Minecraft.")}</p>
          <p style={{ color: "#9ca3af" }}>• {t("crash.report_copy", "Нажмите кнопку ниже, чтобы скопировать подробные логи.")}</p>
        </div>
        <div class="flex" style={{ gap: 10, marginTop: 16 }}>
          <button type="button" data-close onClick={onClose} class="flex-1" style={buttonStyle("rgba(255,255,255,.08)")}>
            {t("common.close", "Закрыть")}
          </button>
          <button type="button" data-copy onClick={copy} class="flex flex-1 items-center justify-center" style={{ ...buttonStyle("rgba(255,255,255,.12)", copied ? "#7dd3fc" : "#fff"), gap: 8 }}>
            <Icon name="copy" size={16} />
            {copied ? t("crash.copied", "Лог скопирован ✓") : t("crash.copy", "Скопировать диагностику")}
          </button>
        </div>
        <button
          type="button"
          data-discord
          onClick={() => safeOpen(crashDiscordAddress(config.link_discord))}
          class="flex w-full items-center justify-center"
          style={{ ...buttonStyle("#4f46e5"), marginTop: 10, gap: 8 }}
        >
          <BrandIcon name="discord" size={18} />
          {t("crash.discord", "Перейти в Discord")}
        </button>
      </div>
    </ModalLayer>
  );
}
