// The notice that the web view has no network, at the top of the screen while offline.
import { useEffect, useState } from "preact/hooks";
import { Icon } from "../kit/icon";
import { useTexts } from "../providers/texts";
import { LAYERS } from "./layers";

export function OfflineBanner() {
  const { t } = useTexts();
  const [offline, setOffline] = useState(() => !navigator.onLine);
  useEffect(() => {
    const off = () => setOffline(true);
    const on = () => setOffline(false);
    window.addEventListener("offline", off);
    window.addEventListener("online", on);
    return () => {
      window.removeEventListener("offline", off);
      window.removeEventListener("online", on);
    };
  }, []);
  if (!offline) return null;
  return (
    <div
      role="status"
      data-offline-banner
      class="absolute left-1/2 flex max-w-[520px] -translate-x-1/2 items-start gap-3 rounded-lg px-4 py-3 shadow-(--shadow-md)"
      style={{
        top: 12,
        zIndex: LAYERS.OfflineBanner,
        background: "rgba(239,68,68,.16)",
        border: "1px solid rgba(239,68,68,.45)",
        backdropFilter: "var(--glass-blur-thin)",
        WebkitBackdropFilter: "var(--glass-blur-thin)",
        color: "var(--text-danger)",
      }}
    >
      <Icon name="triangle-alert" size={18} />
      <div class="min-w-0">
        <div style={{ font: "var(--type-label)", fontWeight: "var(--weight-semibold)", color: "var(--text-strong)" }}>
          {t("offline.title", "Нет подключения к интернету")}
        </div>
        <div style={{ font: "var(--type-body-sm)", color: "var(--text-body)" }}>
          {t("offline.text", "Лаунчеру нужен интернет: без него не проверить обновления сборки и не получить разрешение на вход.")}
        </div>
      </div>
    </div>
  );
}
