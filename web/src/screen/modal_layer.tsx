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
