// The error dialog: a humanised error text over a dimmed window. The entrance animation's
// run-time style element is left out (the page's policy would refuse it and report it), so
// the card shows at once, as it would anyway.
import { Icon } from "../kit/icon";
import { withLineBreaks } from "../lib/humanize";
import { useTexts } from "../providers/texts";
import { DialogPortal } from "./dialog_portal";
import { useEscape } from "./escape_key";
import { LAYERS } from "./layers";

function OpenErrorDialog({ title, message, onClose, layer }: { title?: string; message: string; onClose: () => void; layer: number }) {
  const { t } = useTexts();
  useEscape(onClose);
  return (
    <DialogPortal layer={layer} name="error">
      <div
        data-backdrop
        class="fixed inset-0 flex items-center justify-center"
        style={{ background: "rgba(0,0,0,.6)", backdropFilter: "blur(4px)", WebkitBackdropFilter: "blur(4px)" }}
        onClick={(e) => e.target === e.currentTarget && onClose()}
      >
        <div
          role="alertdialog"
          aria-modal="true"
          data-card
          style={{
            width: "90%",
            maxWidth: "28rem",
            borderRadius: 16,
            background: "rgba(17,19,26,.97)",
            padding: 24,
            boxShadow: "0 25px 50px -12px rgba(0,0,0,.6)",
            border: "1px solid rgba(239,68,68,.4)",
          }}
        >
          <div class="flex items-center gap-3">
            <span class="flex shrink-0 items-center justify-center rounded-full" style={{ width: 40, height: 40, background: "rgba(239,68,68,.18)", color: "#f87171" }}>
              <Icon name="triangle-alert" size={20} />
            </span>
            <h2 data-title class="flex-1" style={{ fontSize: "1.125rem", fontWeight: 600, color: "#fca5a5", margin: 0 }}>
              {title ?? t("common.error", "Ошибка")}
            </h2>
            <button
              type="button"
              data-cross
              aria-label={t("common.close", "Закрыть")}
              onClick={onClose}
              class="flex shrink-0 cursor-pointer items-center justify-center rounded-full"
              style={{ width: 32, height: 32, background: "rgba(255,255,255,.06)", color: "#d1d5db" }}
            >
              <Icon name="x" size={16} />
            </button>
          </div>
          <div
            data-message
            style={{ marginTop: 16, maxHeight: "13rem", overflowY: "auto", fontSize: "0.875rem", color: "#e5e7eb", whiteSpace: "pre-line" }}
          >
            {withLineBreaks(message)}
          </div>
          <div class="flex justify-end" style={{ marginTop: 20 }}>
            <button
              type="button"
              data-ok
              onClick={onClose}
              class="cursor-pointer rounded-lg"
              style={{ background: "#dc2626", color: "#fff", padding: "8px 18px", fontWeight: 600, fontSize: "0.875rem" }}
            >
              {t("common.ok", "Понятно")}
            </button>
          </div>
        </div>
      </div>
    </DialogPortal>
  );
}

export function ErrorDialog({
  open,
  title,
  message,
  onClose,
  layer = LAYERS.ErrorDialog,
}: {
  open: boolean;
  title?: string;
  message: string;
  onClose: () => void;
  layer?: number;
}) {
  if (!open) return null;
  return <OpenErrorDialog title={title} message={message} onClose={onClose} layer={layer} />;
}
