// The server-status pill: a dot in the state's colour and its label.
import type { JSX } from "preact";
import { lookupText } from "../lib/texts";
import type { StatusPalette } from "../lib/readers";
import { colorTransition, usePointer } from "./pointer";

export type ServerState = "online" | "maintenance" | "offline" | "checking";

export const SERVER_STATES: Record<ServerState, { text: string; color: string; glow: string }> = {
  online: { text: "В сети", color: "var(--green-400)", glow: "0 0 10px rgba(74,222,128,.85)" },
  maintenance: { text: "Тех. работы", color: "var(--amber-400)", glow: "0 0 10px rgba(251,191,36,.85)" },
  offline: { text: "Недоступен", color: "var(--red-400)", glow: "0 0 10px rgba(248,113,113,.85)" },
  checking: { text: "Проверяем...", color: "var(--gray-400)", glow: "none" },
};

export function serverState(state: string): ServerState {
  return Object.hasOwn(SERVER_STATES, state) ? (state as ServerState) : "checking";
}

export function ServerStatus({
  state,
  label,
  palette,
  onClick,
  style,
  ...rest
}: { state: string; label?: string; palette?: StatusPalette; onClick?: () => void } & Omit<JSX.HTMLAttributes<HTMLElement>, "label" | "onClick">) {
  const { hover, handlers } = usePointer();
  const key = serverState(state);
  const row = SERVER_STATES[key];
  const own = palette?.[key] ?? "";
  const color = own || row.color;
  const glow = own ? `0 0 10px ${own}` : row.glow;
  const text = label ?? lookupText(`server.${key}`, row.text);
  const Tag = onClick ? "button" : "div";
  return (
    <Tag
      {...(rest as object)}
      {...(onClick ? { type: "button", onClick, ...handlers } : {})}
      data-state={key}
      class={`inline-flex items-center whitespace-nowrap rounded-full backdrop-blur-sm ${onClick ? "cursor-pointer" : ""}`}
      style={{
        height: 34,
        padding: "0 16px",
        gap: "var(--space-4)",
        background: onClick && hover ? "var(--surface-glass-control-hover)" : "var(--surface-glass-control)",
        backdropFilter: "var(--glass-blur-thin)",
        WebkitBackdropFilter: "var(--glass-blur-thin)",
        border: "1px solid var(--glass-hairline)",
        boxShadow: "var(--glass-specular), var(--glass-shadow-control)",
        transition: colorTransition,
        ...(style as object),
      }}
    >
      <span class="relative flex shrink-0" style={{ width: 8, height: 8 }}>
        {key === "online" && (
          <span
            class="absolute inset-0 rounded-full"
            style={{ background: color, opacity: 0.7, animation: "tl-ping 1.6s cubic-bezier(0,0,.2,1) infinite" }}
          />
        )}
        <span data-dot class="relative rounded-full" style={{ width: 8, height: 8, background: color, boxShadow: glow }} />
      </span>
      <span style={{ font: "var(--type-label)", fontWeight: "var(--weight-semibold)", color: "var(--text-strong)" }}>{text}</span>
    </Tag>
  );
}
