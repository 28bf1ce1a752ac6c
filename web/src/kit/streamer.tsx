// A streamer as a pill with name and live mark, and as a round avatar for the compact sidebar.
import type { JSX } from "preact";
import { BASE, usePointer } from "./pointer";

type ButtonRest = Omit<JSX.HTMLAttributes<HTMLButtonElement>, "onClick">;
interface StreamerProps {
  name: string;
  avatar: string;
  live: boolean;
  onClick?: () => void;
}

export function StreamerChip({ name, avatar, live, onClick, style, ...rest }: StreamerProps & ButtonRest) {
  const { hover, handlers } = usePointer();
  return (
    <button
      type="button"
      title={live ? `${name}, в эфире` : name}
      {...rest}
      {...handlers}
      onClick={onClick}
      data-live={live ? "true" : "false"}
      class="flex w-full min-w-0 cursor-pointer items-center rounded-full"
      style={{
        padding: "4px 8px 4px 4px",
        gap: "var(--space-3)",
        background: live ? (hover ? "var(--twitch-600)" : "rgba(100,65,165,.90)") : hover ? "var(--veil-black-30)" : "var(--veil-black-20)",
        border: live ? "1px solid rgba(192,132,252,.50)" : "1px solid var(--border-subtle)",
        boxShadow: live ? "var(--glow-live)" : "none",
        transition: `all ${BASE}`,
        ...(style as object),
      }}
    >
      <img src={avatar} alt="" width={24} height={24} class="shrink-0 rounded-full object-cover" style={{ width: 24, height: 24 }} />
      <span class="min-w-0 flex-1 truncate text-left" style={{ font: "var(--type-label)", color: "var(--text-strong)" }}>
        {name}
      </span>
      {live ? (
        <span class="relative ml-auto flex shrink-0 items-center justify-center" style={{ width: 8, height: 8 }}>
          <span
            class="absolute inset-0 rounded-full"
            style={{ background: "var(--green-400)", opacity: 0.75, animation: "tl-ping 1s cubic-bezier(0,0,.2,1) infinite" }}
          />
          <span class="relative rounded-full" style={{ width: 6, height: 6, background: "var(--green-400)" }} />
        </span>
      ) : (
        <span class="ml-auto shrink-0 rounded-full" style={{ width: 7, height: 7, background: "rgba(107,114,128,.80)" }} />
      )}
    </button>
  );
}

export function StreamerAvatar({ name, avatar, live, onClick, style, ...rest }: StreamerProps & ButtonRest) {
  return (
    <button
      type="button"
      title={name}
      {...rest}
      onClick={onClick}
      data-live={live ? "true" : "false"}
      class="relative mx-auto block shrink-0 cursor-pointer rounded-full"
      style={{ width: 36, height: 36, ...(style as object) }}
    >
      <img
        src={avatar}
        alt=""
        width={36}
        height={36}
        class="rounded-full object-cover"
        style={{ width: 36, height: 36, border: `2px solid ${live ? "rgba(74,222,128,.85)" : "rgba(255,255,255,.14)"}` }}
      />
      <span
        class="absolute rounded-full"
        style={{
          width: 10,
          height: 10,
          right: -2,
          bottom: -2,
          background: live ? "#4ade80" : "#6b7280",
          boxShadow: live ? "0 0 8px rgba(74,222,128,.85)" : "none",
          border: "2px solid rgba(9,10,15,.95)",
        }}
      />
    </button>
  );
}
