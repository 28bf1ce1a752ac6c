// Draws a dialog into an element of its own, appended to the body while the dialog is
// mounted and removed when it goes; its layer places it among the others.
import type { ComponentChildren } from "preact";
import { createPortal } from "preact/compat";
import { useLayoutEffect, useState } from "preact/hooks";

export function DialogPortal({ layer, name, children }: { layer: number; name?: string; children: ComponentChildren }) {
  const [host] = useState(() => {
    const el = document.createElement("div");
    el.style.position = "relative";
    el.style.zIndex = String(layer);
    if (name) el.dataset.dialog = name;
    return el;
  });
  useLayoutEffect(() => {
    host.style.zIndex = String(layer);
  }, [layer]);
  useLayoutEffect(() => {
    document.body.appendChild(host);
    return () => host.remove();
  }, []);
  return createPortal(children, host);
}
