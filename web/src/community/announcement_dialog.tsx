// The live document's announcements, one at a time; dismissed ones are remembered.
import { useMemo, useState } from "preact/hooks";
import { readAnnouncements, type Announcement } from "../lib/readers";
import { safeOpen } from "../lib/safe_open";
import { readSeen, remember, runDismissals, writeSeen } from "../lib/seen_announcements";
import { useLaunchLink } from "../screen/launch_link";
import { useLive } from "../providers/live";
import { useTexts } from "../providers/texts";
import { DialogPortal } from "../screen/dialog_portal";
import { LAYERS } from "../screen/layers";

const LEVELS: Record<Announcement["level"], { border: string; tint: string; line: string; title: string; button: string; hover: string; text: string }> = {
  info: { border: "rgba(56,189,248,.40)", tint: "rgba(56,189,248,.10)", line: "rgba(56,189,248,.20)", title: "#bae6fd", button: "#0ea5e9", hover: "#38bdf8", text: "#000000" },
  warning: { border: "rgba(251,191,36,.40)", tint: "rgba(251,191,36,.10)", line: "rgba(251,191,36,.20)", title: "#fde68a", button: "#f59e0b", hover: "#fbbf24", text: "#000000" },
  critical: { border: "rgba(239,68,68,.50)", tint: "rgba(239,68,68,.12)", line: "rgba(239,68,68,.25)", title: "#fca5a5", button: "#dc2626", hover: "#ef4444", text: "#ffffff" },
};

// The saved nickname of the launch state, empty until the launch state carries one.
export function AnnouncementDialog() {
  const doc = useLive();
  const { t } = useTexts();
  const nickname = useLaunchLink().username;
  // Counts this dialog's dismissals, so that each one draws the next announcement.
  const [dismissals, setDismissals] = useState(0);
  const [hover, setHover] = useState(false);

  const pending = useMemo(() => {
    const seen = new Set(readSeen());
    return readAnnouncements(doc, nickname, Date.now()).filter((a) => !runDismissals.has(a.id) && (a.everyStart || !seen.has(a.id)));
  }, [doc, nickname, dismissals]);
  const shown = pending[0];
  if (!shown) return null;

  const level = LEVELS[shown.level];
  const title = shown.title || t("announce.title", "Объявление");
  const dismiss = () => {
    if (!shown.everyStart) writeSeen(remember(readSeen(), shown.id));
    runDismissals.add(shown.id);
    setDismissals((n) => n + 1);
    setHover(false);
  };

  return (
    <DialogPortal layer={LAYERS.AnnouncementDialog} name="announcement">
      <div class="fixed inset-0 flex items-center justify-center" style={{ padding: 16, background: "rgba(0,0,0,.75)", backdropFilter: "blur(8px)", WebkitBackdropFilter: "blur(8px)" }}>
        <div
          role="dialog"
          aria-label={title}
          data-announcement={shown.id}
          data-level={shown.level}
          class="flex max-h-full flex-col overflow-hidden"
          style={{ width: "32rem", maxWidth: "100%", borderRadius: "var(--radius-2xl)", background: "#181A20", border: `1px solid ${level.border}` }}
        >
          <div style={{ padding: "20px 24px", background: level.tint, borderBottom: `1px solid ${level.line}` }}>
            <h2 data-announcement-title style={{ font: "var(--type-heading)", fontWeight: 700, letterSpacing: ".05em", color: level.title }}>
              {title}
            </h2>
          </div>
          <div data-announcement-body class="min-h-0 flex-1 overflow-y-auto" style={{ padding: "16px 24px", fontSize: 13, lineHeight: 1.7, color: "var(--text-body)" }}>
            {shown.text.split(/\r?\n/).map((line, i) => (line === "" ? <div key={i} style={{ height: "0.85em" }} /> : <p key={i}>{line}</p>))}
          </div>
          <div class="flex justify-end" style={{ gap: 12, padding: "14px 24px", borderTop: "1px solid rgba(255,255,255,.06)" }}>
            {shown.url && (
              <button
                type="button"
                data-announcement-url
                class="cursor-pointer rounded-(--radius-md) px-4 py-2 text-(--text-body) hover:text-(--text-strong)"
                style={{ fontSize: 13, background: "rgba(255,255,255,.06)" }}
                onClick={() => safeOpen(shown.url)}
              >
                {shown.urlLabel || t("announce.more", "Подробнее")}
              </button>
            )}
            <button
              type="button"
              data-announcement-dismiss
              class="cursor-pointer rounded-(--radius-md) px-4 py-2"
              style={{ fontSize: 13, fontWeight: 700, background: hover ? level.hover : level.button, color: level.text }}
              onMouseEnter={() => setHover(true)}
              onMouseLeave={() => setHover(false)}
              onClick={dismiss}
            >
              {shown.button || t("common.ok", "Понятно")}
            </button>
          </div>
        </div>
      </div>
    </DialogPortal>
  );
}
