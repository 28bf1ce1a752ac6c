// The frame most dialogs share: a dimmed backdrop over the whole window that reports a press
// on itself (not on the panel), and the glass look of a large panel.
import type { ComponentChildren } from "preact";

export function DialogBackdrop({
  shade,
  blur = 0,
  padding = 24,
  onPress,
  children,
}: {
  shade: number;
  blur?: number;
  padding?: number;
  onPress?: () => void;
  children: ComponentChildren;
}) {
  const filter = blur > 0 ? `blur(${blur}px)` : undefined;
  return (
    <div
      data-backdrop
      class="fixed inset-0 flex items-center justify-center"
      style={{ background: `rgba(0,0,0,${shade})`, backdropFilter: filter, WebkitBackdropFilter: filter, padding }}
      onClick={(e) => onPress && e.target === e.currentTarget && onPress()}
    >
      {children}
    </div>
  );
}

export const GLASS_PANEL = {
  borderRadius: "var(--radius-3xl)",
  background: "var(--glass-tint-strong)",
  backdropFilter: "var(--glass-blur-thick)",
  WebkitBackdropFilter: "var(--glass-blur-thick)",
  border: "1px solid var(--glass-hairline)",
  boxShadow: "0 24px 64px rgba(0,0,0,.60), inset 0 1px 0 rgba(255,255,255,.20)",
} as const;

// A small red-edged warning panel of the given width.
export const warningPanel = (width: string, edge: string) =>
  ({
    width,
    maxWidth: "100%",
    padding: 22,
    borderRadius: 20,
    border: `1px solid ${edge}`,
    background: "var(--glass-tint-strong)",
    backdropFilter: "var(--glass-blur-thick)",
    color: "#e5e7eb",
    fontSize: 13,
    lineHeight: 1.5,
  }) as const;
