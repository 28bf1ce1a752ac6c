// A dialog's full-window layer: its own element at its layer, a dimmed backdrop and the
// content centred on it. The backdrop does not close the dialog.
import type { ComponentChildren } from "preact";
import { DialogPortal } from "./dialog_portal";

export function ModalLayer({
  layer,
  name,
  dim,
  blur = "8px",
  fade = false,
  children,
}: {
  layer: number;
  name: string;
  dim: number;
  blur?: string;
  fade?: boolean;
  children: ComponentChildren;
}) {
  return (
    <DialogPortal layer={layer} name={name}>
      <div
        data-backdrop
        class={`fixed inset-0 flex items-center justify-center${fade ? " tl-fade-in" : ""}`}
        style={{ background: `rgba(0,0,0,${dim})`, backdropFilter: `blur(${blur})`, WebkitBackdropFilter: `blur(${blur})` }}
      >
        {children}
      </div>
    </DialogPortal>
  );
}

// The dialogs' plain button.
export const buttonStyle = (background: string, color = "#fff") => ({
  background,
  color,
  padding: "9px 18px",
  borderRadius: 10,
  fontWeight: 600,
  fontSize: "0.875rem",
  cursor: "pointer",
});

// The card of the glass dialogs: `width` wide, the thick glass over the backdrop, a border in
// the dialog's colour. Texts and labels from the live document can make it taller than the
// window: it then scrolls instead.
export const glassCard = (width: string, border: string) => ({
  width,
  maxWidth: "94%",
  maxHeight: "94%",
  overflowY: "auto" as const,
  padding: 24,
  borderRadius: 18,
  background: "var(--glass-tint-strong)",
  backdropFilter: "var(--glass-blur-thick)",
  WebkitBackdropFilter: "var(--glass-blur-thick)",
  border: `1px solid ${border}`,
  color: "#e5e7eb",
  fontSize: "0.875rem",
});
