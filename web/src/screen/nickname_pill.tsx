// The nickname field of the dock: a pill with the player's head (or a letter tile) and a
// border that tells an error, a valid name or neither.
import { useState } from "preact/hooks";
import { addresses } from "../bridge";
import { Icon } from "../kit/icon";
import { useTexts } from "../providers/texts";

export const NICK_FIELD_LIMIT = 16;

export function headAddress(nickname: string): string {
  return `https://${addresses().avatarHost}/helm/${encodeURIComponent(nickname.trim())}/24.png`;
}

export function nickBorder(error: string | undefined, valid: boolean): string {
  if (error) return "rgba(239,68,68,.55)";
  if (valid) return "rgba(74,222,128,.45)";
  return "rgba(255,255,255,.14)";
}

export function NicknamePill({
  value,
  onChange,
  error,
  disabled = false,
  onSubmit,
}: {
  value: string;
  onChange: (text: string) => void;
  error?: string;
  disabled?: boolean;
  onSubmit?: () => void;
}) {
  const { t } = useTexts();
  const [avatarFailed, setAvatarFailed] = useState(false);
  const valid = !error && value.trim() !== "";
  const letter = value === "" ? "?" : ([...value][0] ?? "?").toUpperCase();
  return (
    <label
      data-nick-pill
      data-look={error ? "error" : valid ? "valid" : "plain"}
      class="inline-flex items-center rounded-full"
      style={{
        height: 34,
        padding: "0 12px 0 5px",
        gap: 8,
        background: "rgba(255,255,255,.10)",
        backdropFilter: "blur(18px)",
        WebkitBackdropFilter: "blur(18px)",
        border: `1px solid ${nickBorder(error, valid)}`,
        boxShadow: valid ? "0 0 12px rgba(74,222,128,.25)" : undefined,
        opacity: disabled ? 0.65 : 1,
      }}
    >
      {valid && !avatarFailed ? (
        <img
          data-head
          src={headAddress(value)}
          alt=""
          width={24}
          height={24}
          onError={() => setAvatarFailed(true)}
          style={{ width: 24, height: 24, borderRadius: 7, imageRendering: "pixelated", flexShrink: 0 }}
        />
      ) : (
        <span
          data-letter
          class="flex shrink-0 items-center justify-center"
          style={{ width: 24, height: 24, borderRadius: 7, background: "rgba(0,0,0,.6)", color: "#f9a8d4", fontWeight: 700, fontSize: 13 }}
        >
          {letter}
        </span>
      )}
      <input
        data-nick
        type="text"
        value={value}
        maxLength={NICK_FIELD_LIMIT}
        spellcheck={false}
        placeholder={t("dock.nick_placeholder", "Никнейм")}
        disabled={disabled}
        onInput={(e) => onChange((e.currentTarget as HTMLInputElement).value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") onSubmit?.();
        }}
        class="bg-transparent outline-none"
        style={{ width: 112, color: "var(--text-strong)", font: "var(--type-label)", border: "none" }}
      />
      {valid && <Icon name="check" size={14} style={{ color: "#4ade80" }} />}
    </label>
  );
}
