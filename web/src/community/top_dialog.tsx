// The top players' dialog: yesterday's winner and runners-up, the all-time list and the
// monster-kill list.
import { Icon } from "../kit/icon";
import { PlayerHead } from "../kit/player_head";
import { formatPlayTime, formatTopDay, type NormalTop } from "../lib/top";
import { useTexts } from "../providers/texts";
import { DialogPortal } from "../screen/dialog_portal";
import { LAYERS } from "../screen/layers";

function Heading({ text }: { text: string }) {
  return (
    <div style={{ marginTop: 4, fontSize: 11, fontWeight: 600, textTransform: "uppercase", letterSpacing: ".1em", color: "var(--text-muted)" }}>
      {text}
    </div>
  );
}

function Rows({ rows, from, list }: { rows: Array<{ name: string; value: string }>; from: number; list: string }) {
  return (
    <ol data-top-list={list} class="flex flex-col">
      {rows.map((row, i) => (
        <li key={`${i}-${row.name}`} class="flex items-center" style={{ fontSize: 13, gap: 10, padding: "4px 0" }}>
          <span class="shrink-0 text-right" style={{ width: 16, color: "var(--text-muted)", fontVariantNumeric: "tabular-nums" }}>
            {from + i}
          </span>
          <PlayerHead name={row.name} size={20} />
          <span data-row-name class="min-w-0 flex-1 truncate" style={{ color: "#ffffff" }}>
            {row.name}
          </span>
          <span data-row-value class="shrink-0" style={{ color: "var(--text-body)", fontVariantNumeric: "tabular-nums" }}>
            {row.value}
          </span>
        </li>
      ))}
    </ol>
  );
}

export function TopDialog({ top, onClose }: { top: NormalTop; onClose: () => void }) {
  const { t } = useTexts();
  const [winner, ...runnersUp] = top.yesterday;
  const timeRows = (list: NormalTop["allTime"]) => list.map((e) => ({ name: e.name, value: formatPlayTime(e.seconds) }));
  return (
    <DialogPortal layer={LAYERS.TopDialog} name="top">
      <div
        data-top-backdrop
        class="fixed inset-0 flex items-center justify-center"
        style={{ padding: 24, background: "rgba(0,0,0,.75)", backdropFilter: "blur(12px)", WebkitBackdropFilter: "blur(12px)" }}
        onClick={(e) => e.target === e.currentTarget && onClose()}
      >
        <div
          role="dialog"
          aria-label={t("top.day", "Топ за сутки")}
          class="flex max-h-full flex-col overflow-y-auto"
          style={{
            width: "30rem",
            maxWidth: "100%",
            gap: 12,
            padding: 24,
            borderRadius: "var(--radius-3xl)",
            background: "var(--glass-tint-strong)",
            backdropFilter: "var(--glass-blur-thick)",
            WebkitBackdropFilter: "var(--glass-blur-thick)",
            border: "1px solid var(--glass-hairline-strong)",
            boxShadow: "var(--glass-shadow-window)",
          }}
        >
          <div class="flex items-center justify-between gap-3">
            <h2 data-top-title style={{ font: "var(--type-heading)", color: "var(--text-strong)" }}>
              {`${t("top.day", "Топ за сутки")} · ${formatTopDay(top.yesterdayDay)}`}
            </h2>
            <button
              type="button"
              data-top-close
              title={t("common.close", "Закрыть")}
              aria-label={t("common.close", "Закрыть")}
              class="flex shrink-0 cursor-pointer items-center justify-center rounded-full text-(--text-muted) hover:text-(--text-strong)"
              style={{ width: 32, height: 32 }}
              onClick={onClose}
            >
              <Icon name="x" size={16} />
            </button>
          </div>
          {winner ? (
            <div data-top-winner class="tl-gold-card flex items-center" style={{ borderRadius: "var(--radius-2xl)", padding: "12px 16px", gap: 16 }}>
              <span class="shrink-0" style={{ color: "var(--amber-400)" }}>
                <Icon name="crown" size={26} />
              </span>
              <PlayerHead name={winner.name} size={56} />
              <div class="flex min-w-0 flex-col">
                <span data-winner-name class="tl-gold-text truncate" style={{ fontSize: 20, fontWeight: 700 }}>
                  {winner.name}
                </span>
                <span data-winner-time style={{ fontSize: 13, color: "#fde68a" }}>
                  {`${t("top.played", "в игре")} ${formatPlayTime(winner.seconds)}`}
                </span>
              </div>
            </div>
          ) : (
            <div data-top-empty style={{ fontSize: 13, color: "var(--text-muted)" }}>
              {t("top.emptyDay", "Вчера на сервере никто не играл")}
            </div>
          )}
          {runnersUp.length > 0 && <Rows list="day" from={2} rows={timeRows(runnersUp)} />}
          <Heading text={t("top.allTime", "Топ за всё время")} />
          <Rows list="all" from={1} rows={timeRows(top.allTime)} />
          <Heading text={t("top.kills", "Больше всех монстров")} />
          <Rows list="kills" from={1} rows={top.kills.map((e) => ({ name: e.name, value: String(e.kills) }))} />
        </div>
      </div>
    </DialogPortal>
  );
}
