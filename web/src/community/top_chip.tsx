// The sidebar's top section: yesterday's best player as a chip that opens the top dialog.
import { useEffect, useMemo, useState } from "preact/hooks";
import { invoke } from "../bridge";
import { Icon } from "../kit/icon";
import { SectionLabel } from "../kit/nav";
import { PlayerHead } from "../kit/player_head";
import { usePointer } from "../kit/pointer";
import { readSidebarSections, readTop, readTopChip, type TopChip as ChipStyle } from "../lib/readers";
import { normalizeTop } from "../lib/top";
import { useLive } from "../providers/live";
import { useTexts } from "../providers/texts";
import { TopDialog } from "./top_dialog";

const GOLD = {
  border: "rgba(252, 211, 77, .55)",
  background: "linear-gradient(135deg, rgba(120, 82, 12, .42), rgba(52, 36, 8, .55))",
  text: "#fbbf24",
  shinePeak: "#fffbeb",
  glow: "#fbbf24",
};

export interface ChipLook {
  gold: boolean;
  text: string;
  borderColor: string;
  border: string;
  background: (hover: boolean) => string;
  vars: Record<string, string>;
}

export function chipLook(style: ChipStyle): ChipLook {
  const gold = !style.streamerStyle;
  const text = style.text || (gold ? GOLD.text : "var(--text-strong)");
  const borderColor = style.border && style.border !== "none" ? style.border : gold ? GOLD.border : "var(--border-subtle)";
  return {
    gold,
    text,
    borderColor,
    border: style.border === "none" ? "none" : `1px solid ${borderColor}`,
    background: (hover) => style.background || (gold ? GOLD.background : hover ? "var(--veil-black-30)" : "var(--veil-black-20)"),
    vars: {
      "--tl-shine-base": text,
      "--tl-shine-peak": style.shineColor || (gold ? GOLD.shinePeak : "#ffffff"),
      "--tl-glow-color": style.glowColor || (gold ? GOLD.glow : "#ffffff"),
    },
  };
}

export function TopChip({ compact }: { compact: boolean }) {
  const doc = useLive();
  const { t } = useTexts();
  const top = readTop(doc);
  const style = readTopChip(doc);
  const sectionOn = readSidebarSections(doc).top;
  const [held, setHeld] = useState<unknown>(null);
  const [dialog, setDialog] = useState(false);
  const { hover, handlers } = usePointer();

  const active = top.enabled && sectionOn;
  const mirrorKey = JSON.stringify(top.mirrors);
  useEffect(() => {
    if (!active) return;
    let alive = true;
    const fetchTop = () =>
      invoke("fetch_top", { mirrors: top.mirrors }).then(
        (answer) => alive && setHeld(answer ?? null),
        () => {},
      );
    void fetchTop();
    const timer = setInterval(fetchTop, top.refresh * 1000);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [active, top.refresh, mirrorKey]);

  const excludeKey = top.exclude.join("\n");
  const normal = useMemo(() => normalizeTop(held, top.exclude), [held, excludeKey]);
  const winner = active ? normal?.yesterday[0] : undefined;
  if (!winner || !normal) return null;

  const look = chipLook(style);
  const tooltip = `${t("sidebar.top", "Топ-игрок за вчера")}: ${winner.name}`;
  const crownColor = "var(--amber-400)";
  const glowClass = style.glow ? "tl-glow" : "";
  const brighten = !compact && hover && (look.gold || style.background !== "");

  let chip;
  if (compact) {
    chip = style.head ? (
      <button
        type="button"
        data-top-chip="compact"
        title={tooltip}
        class={`relative mx-auto block shrink-0 cursor-pointer ${glowClass}`}
        style={{ width: 36, height: 36, ...look.vars }}
        onClick={() => setDialog(true)}
      >
        <PlayerHead
          name={winner.name}
          size={36}
          border={style.border === "none" ? "none" : `2px solid ${style.border || (look.gold ? GOLD.border : "rgba(255,255,255,.14)")}`}
        />
        {style.crown && (
          <span class="absolute" style={{ right: -4, bottom: -4, color: crownColor }}>
            <Icon name="crown" size={12} />
          </span>
        )}
      </button>
    ) : (
      <button
        type="button"
        data-top-chip="compact"
        title={tooltip}
        class={`mx-auto flex shrink-0 cursor-pointer items-center justify-center ${glowClass}`}
        style={{ width: 36, height: 36, borderRadius: 10, background: look.background(false), border: look.border, color: look.text, ...look.vars }}
        onClick={() => setDialog(true)}
      >
        {style.crown ? (
          <span style={{ color: crownColor }}>
            <Icon name="crown" size={16} />
          </span>
        ) : (
          <span style={{ font: "var(--type-label)" }}>{winner.name.charAt(0)}</span>
        )}
      </button>
    );
  } else {
    chip = (
      <button
        type="button"
        data-top-chip="full"
        title={tooltip}
        {...handlers}
        class={`flex w-full min-w-0 cursor-pointer items-center ${glowClass}`}
        style={{
          minHeight: 34,
          gap: "var(--space-3)",
          borderRadius: look.gold ? 12 : 9999,
          padding: style.head ? "6px 10px 6px 6px" : "6px 12px",
          background: look.background(hover),
          border: look.border,
          filter: brighten ? "brightness(1.12)" : undefined,
          ...look.vars,
        }}
        onClick={() => setDialog(true)}
      >
        {style.head && <PlayerHead name={winner.name} size={20} />}
        <span
          data-top-name
          class={`min-w-0 flex-1 truncate text-left ${style.shine ? "tl-shine-text" : ""}`}
          style={{ font: "var(--type-label)", fontWeight: look.gold ? 700 : undefined, color: style.shine ? undefined : look.text }}
        >
          {winner.name}
        </span>
        {style.crown && (
          <span class="shrink-0" style={{ color: crownColor }}>
            <Icon name="crown" size={13} />
          </span>
        )}
      </button>
    );
  }

  return (
    <div data-top class="mt-3 flex flex-col gap-1.5">
      {!compact && <SectionLabel text={t("sidebar.top", "Топ-игрок за вчера")} />}
      {chip}
      {dialog && <TopDialog top={normal} onClose={() => setDialog(false)} />}
    </div>
  );
}
