// The play button: four looks, a progress fill while loading, and an optional hint line.
import type { JSX } from "preact";
import type { LookColors, PlayPalette } from "../lib/readers";
import { BASE, FAST, usePointer } from "./pointer";

export type PlayState = "idle" | "loading" | "launched" | "banned" | "disabled";
export type PlayLook = "launched" | "banned" | "disabled" | "normal";

const DROP = "0 12px 34px rgba(0,0,0,.34)";

export function playLookOf(state: string, disabled: boolean): PlayLook {
  if (state === "launched") return "launched";
  if (state === "banned") return "banned";
  if (disabled || state === "disabled") return "disabled";
  return "normal";
}

// A banned button stays pressable, so that the player can open the ban details.
export function playInert(state: string, disabled: boolean): boolean {
  return disabled && state !== "banned";
}

export function progressPercent(progress: number): number {
  const p = Number.isFinite(progress) ? progress : 0;
  return Math.min(100, Math.max(0, p));
}

export interface PlayStyle {
  look: PlayLook;
  background: string;
  border: string;
  color: string;
  boxShadow: string;
  textShadow: string;
  scale: number;
}

export function playStyle(opts: { state: string; disabled: boolean; palette?: PlayPalette; hover: boolean; pressed: boolean }): PlayStyle {
  const look = playLookOf(opts.state, opts.disabled);
  const { hover, pressed } = opts;
  const loading = opts.state === "loading";
  let background: string, border: string, color: string, shadow: string;
  switch (look) {
    case "launched":
      background = "linear-gradient(180deg, rgba(52,211,110,.92), rgba(22,163,74,.96))";
      border = "rgba(134,239,172,.85)";
      color = "#062B14";
      shadow = `${DROP}, 0 0 34px rgba(34,197,94,.55)`;
      break;
    case "banned":
      background = hover
        ? "linear-gradient(180deg, rgba(239,68,68,.42), rgba(185,28,28,.50))"
        : "linear-gradient(180deg, rgba(239,68,68,.34), rgba(185,28,28,.42))";
      border = "rgba(248,113,113,.70)";
      color = "#FFE4E4";
      shadow = `${DROP}, 0 0 28px rgba(239,68,68,.34)`;
      break;
    case "disabled":
      background = "var(--glass-thin)";
      border = "var(--glass-hairline)";
      color = "var(--text-disabled)";
      shadow = "var(--glass-shadow-control)";
      break;
    default:
      background = pressed ? "var(--glass-thick)" : hover ? "rgba(255,255,255,.17)" : "var(--glass-regular)";
      border = hover ? "var(--glass-hairline-strong)" : "var(--glass-hairline)";
      color = "var(--text-strong)";
      shadow = hover && !loading ? `${DROP}, 0 0 0 6px rgba(255,255,255,.05)` : DROP;
  }
  const own: LookColors | undefined = opts.palette?.[look === "normal" ? "idle" : look];
  if (own?.background) background = own.background;
  if (own?.border) border = own.border;
  if (own?.text) color = own.text;
  if (own?.glow) shadow = `${DROP}, 0 0 30px ${own.glow}`;
  return {
    look,
    background,
    border,
    color,
    boxShadow: `var(--glass-specular), var(--glass-shade), ${shadow}`,
    textShadow: look === "launched" ? "0 1px 2px rgba(255,255,255,.28)" : look === "disabled" ? "none" : "0 1px 2px rgba(0,0,0,.35)",
    scale: pressed && look !== "disabled" ? 0.99 : 1,
  };
}

export function hintColor(look: PlayLook, palette?: PlayPalette): string {
  if (look === "banned") return palette?.hint.banned || "#FCA5A5";
  if (look === "launched") return palette?.hint.launched || "var(--text-warning)";
  return palette?.hint.normal || "var(--text-faint)";
}

type ButtonRest = Omit<JSX.HTMLAttributes<HTMLButtonElement>, "label" | "onClick" | "disabled">;

export function PlayButton({
  state,
  progress = 0,
  label,
  hint,
  onHintClick,
  onClick,
  disabled = false,
  palette,
  style,
  ...rest
}: {
  state: PlayState;
  progress?: number;
  label: string;
  hint?: string;
  onHintClick?: () => void;
  onClick?: () => void;
  disabled?: boolean;
  palette?: PlayPalette;
} & ButtonRest) {
  const { hover, pressed, handlers } = usePointer();
  const inert = playInert(state, disabled);
  const look = playStyle({ state, disabled, palette, hover: hover && !inert, pressed: pressed && !inert });
  const percent = progressPercent(progress);
  const hintStyle = { font: "var(--type-caption)", color: hintColor(look.look, palette), maxWidth: 420, textAlign: "center" as const };
  return (
    <div class="flex flex-col items-center" style={{ width: 420, gap: "var(--space-4)", ...(style as object) }}>
      <button
        type="button"
        {...rest}
        {...handlers}
        onClick={inert ? undefined : onClick}
        aria-disabled={inert ? "true" : undefined}
        data-look={look.look}
        class="relative flex w-full items-center justify-center overflow-hidden rounded-full"
        style={{
          height: 64,
          cursor: inert ? "not-allowed" : "pointer",
          background: look.background,
          border: `1px solid ${look.border}`,
          color: look.color,
          boxShadow: look.boxShadow,
          backdropFilter: "var(--glass-blur)",
          WebkitBackdropFilter: "var(--glass-blur)",
          transform: `scale(${look.scale})`,
          transition: `background ${FAST}, border-color ${FAST}, transform ${FAST}, box-shadow ${BASE}`,
        }}
      >
        {state === "loading" && (
          <span
            data-progress={percent}
            class="absolute inset-y-0 left-0 overflow-hidden"
            style={{
              width: `${percent}%`,
              background: palette?.progress || "linear-gradient(180deg, rgba(125,211,252,.42), rgba(14,165,233,.34))",
              transition: `width ${BASE}`,
            }}
          >
            <span
              class="absolute inset-0"
              style={{
                background: "linear-gradient(90deg, transparent, rgba(255,255,255,.18), transparent)",
                animation: "tl-shimmer var(--dur-shimmer) linear infinite",
              }}
            />
          </span>
        )}
        <span
          class="relative flex items-center gap-3"
          style={{
            fontFamily: "var(--font-core)",
            fontWeight: "var(--weight-semibold)",
            fontSize: "var(--text-xl)",
            letterSpacing: "-.005em",
            textShadow: look.textShadow,
          }}
        >
          {label}
          {state === "loading" && (
            <span
              data-percent
              style={{
                fontFamily: "var(--font-mono)",
                fontVariantNumeric: "tabular-nums",
                fontSize: "var(--text-md)",
                fontWeight: "var(--weight-semibold)",
                color: "var(--sky-200)",
              }}
            >
              {Math.round(percent)}%
            </span>
          )}
        </span>
      </button>
      {hint !== undefined &&
        (onHintClick ? (
          <button
            type="button"
            onClick={onHintClick}
            class="cursor-pointer rounded-full underline decoration-dotted underline-offset-[3px]"
            style={{ ...hintStyle, padding: "2px 10px" }}
          >
            {hint}
          </button>
        ) : (
          <p style={{ ...hintStyle, margin: 0 }}>{hint}</p>
        ))}
    </div>
  );
}
