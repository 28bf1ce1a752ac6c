// A one-line pill at the top telling the player, once, that the launcher was updated.
import { useEffect, useState } from "preact/hooks";
import { readTimings } from "../lib/readers";
import { useLive } from "../providers/live";
import { useTexts } from "../providers/texts";
import { DialogPortal } from "./dialog_portal";
import { LAYERS } from "./layers";

export function UpdatedToast({ version, onWhatsNew, onClose }: { version: string; onWhatsNew: () => void; onClose: () => void }) {
  const { t } = useTexts();
  const seconds = readTimings(useLive()).updatedToastSec;
  const [shown, setShown] = useState(false);
  useEffect(() => {
    setShown(false);
    const slide = setTimeout(() => setShown(true), 60);
    const end = setTimeout(onClose, seconds * 1000);
    return () => {
      clearTimeout(slide);
      clearTimeout(end);
    };
  }, [version, seconds, onClose]);
  return (
    <DialogPortal layer={LAYERS.UpdatedToast} name="updated">
      <div
        role="status"
        data-toast
        class="fixed left-1/2 flex items-center whitespace-nowrap rounded-full"
        style={{
          top: 14,
          // One line however long the live texts: within the window, cut with an ellipsis.
          maxWidth: "calc(100% - 24px)",
          gap: 10,
          padding: "6px 8px 6px 6px",
          background: "rgba(22,101,52,.55)",
          border: "1px solid rgba(74,222,128,.45)",
          backdropFilter: "var(--glass-blur-thin)",
          WebkitBackdropFilter: "var(--glass-blur-thin)",
          color: "#dcfce7",
          fontSize: "0.85rem",
          transform: `translateX(-50%) translateY(${shown ? 0 : -14}px)`,
          opacity: shown ? 1 : 0,
          transition: "transform .35s cubic-bezier(.22,1,.36,1), opacity .35s ease",
        }}
      >
        <span class="flex shrink-0 items-center justify-center rounded-full" style={{ width: 22, height: 22, background: "#22c55e", color: "#052e16", fontWeight: 800 }}>
          ✓
        </span>
        <span data-title class="min-w-0 truncate">{t("updated.title", "Обновлено до {version}", { version })}</span>
        <button type="button" data-whats-new onClick={onWhatsNew} class="min-w-0 cursor-pointer truncate underline decoration-dotted underline-offset-[3px]">
          {t("updated.whats_new", "что нового")}
        </button>
        <button
          type="button"
          data-hide
          title={t("updated.hide", "Скрыть")}
          aria-label={t("updated.hide_aria", "Скрыть сообщение об обновлении")}
          onClick={onClose}
          class="shrink-0 cursor-pointer rounded-full"
          style={{ width: 22, height: 22 }}
        >
          ✕
        </button>
      </div>
    </DialogPortal>
  );
}
