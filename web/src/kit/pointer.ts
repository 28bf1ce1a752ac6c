// Hover and press flags of a kit control; leaving the control also ends a press.
import { useState } from "preact/hooks";

export function usePointer() {
  const [hover, setHover] = useState(false);
  const [pressed, setPressed] = useState(false);
  const handlers = {
    onMouseEnter: () => setHover(true),
    onMouseLeave: () => {
      setHover(false);
      setPressed(false);
    },
    onMouseDown: () => setPressed(true),
    onMouseUp: () => setPressed(false),
  };
  return { hover, pressed, handlers };
}

export const FAST = "var(--dur-fast) var(--ease-out)";
export const BASE = "var(--dur-base) var(--ease-out)";
export const colorTransition = `color ${FAST}, background ${FAST}, background-color ${FAST}, box-shadow ${FAST}`;
