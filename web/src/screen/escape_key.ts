// Escape for the dialogs that close on it. The listener is added while the dialog's first
// render is committed, in the same task that puts the dialog on the screen: a plain effect
// would wait for the next animation frame (or Preact's fallback timer), and a key pressed in
// between would be lost.
import { useLayoutEffect, useRef } from "preact/hooks";

// Calls the latest `onClose` on Escape while `active`.
export function useEscape(onClose: () => void, active = true): void {
  const latest = useRef(onClose);
  latest.current = onClose;
  useLayoutEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") latest.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [active]);
}
