// Section heading, sidebar row and community link button.
import type { ComponentChildren, JSX } from "preact";
import { BrandIcon, Icon } from "./icon";
import { colorTransition, usePointer } from "./pointer";

type ButtonRest = Omit<JSX.HTMLAttributes<HTMLButtonElement>, "icon" | "label" | "onClick">;

export function SectionLabel({ text }: { text: string }) {
  return (
    <div
      class="select-none"
      style={{
        color: "var(--text-muted)",
        fontSize: "var(--text-xs)",
        fontWeight: "var(--weight-medium)",
        textTransform: "uppercase",
        letterSpacing: "var(--tracking-widest)",
      }}
    >
      {text}
    </div>
  );
}

export function NavItem({
  icon,
  label,
  trailing,
  active = false,
  onClick,
  style,
  ...rest
}: { icon: string; label: string; trailing?: ComponentChildren; active?: boolean; onClick?: () => void } & ButtonRest) {
  const { hover, handlers } = usePointer();
  return (
    <button
      type="button"
      {...rest}
      {...handlers}
      onClick={onClick}
      data-active={active ? "true" : undefined}
      class="flex w-full cursor-pointer items-center text-left"
      style={{
        gap: "var(--space-5)",
        padding: "9px 11px",
        borderRadius: "var(--radius-control)",
        font: "var(--type-body)",
        color: active || hover ? "var(--text-strong)" : "var(--text-muted)",
        background: active ? "var(--surface-glass-selected)" : hover ? "var(--surface-glass-card)" : "transparent",
        boxShadow: active ? "var(--glass-ring), var(--glass-specular)" : "none",
        transition: colorTransition,
        ...(style as object),
      }}
    >
      <Icon name={icon} size={18} />
      {label !== "" && <span class="min-w-0 flex-1 truncate">{label}</span>}
      {trailing}
    </button>
  );
}

const BRANDS: Record<string, { color: string; name: string }> = {
  discord: { color: "5865f2", name: "Discord" },
  telegram: { color: "2aabee", name: "Telegram" },
};

export function SocialButton({
  brand,
  label,
  icon,
  onClick,
  style,
  ...rest
}: { brand: string; label?: string; icon?: ComponentChildren; onClick?: () => void } & ButtonRest) {
  const { hover, handlers } = usePointer();
  const known = BRANDS[brand];
  const name = label ?? known?.name ?? "";
  return (
    <button
      type="button"
      title={name}
      aria-label={name}
      {...rest}
      {...handlers}
      onClick={onClick}
      class="flex cursor-pointer items-center justify-center gap-2 px-2"
      style={{
        height: 36,
        minWidth: 36,
        borderRadius: "var(--radius-control)",
        background: hover ? "var(--surface-glass-control-hover)" : "var(--surface-glass-control)",
        border: "1px solid var(--glass-hairline)",
        boxShadow: "var(--glass-specular-soft)",
        color: "var(--text-body)",
        transition: colorTransition,
        ...(style as object),
      }}
    >
      {icon ?? <BrandIcon name={brand} size={18} color={hover ? (known?.color ?? "ffffff") : "d4d4d8"} />}
    </button>
  );
}
