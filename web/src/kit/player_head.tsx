// A player's head from the public avatar service, drawn pixelated; a white 10 % square of
// the same size once the picture fails.
import { useState } from "preact/hooks";
import { addresses } from "../bridge";

export function headAddress(name: string, size: number): string {
  return `https://${addresses().avatarHost}/helm/${encodeURIComponent(name)}/${Math.max(16, 2 * size)}.png`;
}

export function PlayerHead({ name, size, border = "none" }: { name: string; size: number; border?: string }) {
  const src = headAddress(name, size);
  // The failure holds for the picture that failed; another name or size is asked anew.
  const [failedFor, setFailedFor] = useState<string | null>(null);
  const box = { width: size, height: size, border, borderRadius: 0, flexShrink: 0 };
  if (failedFor === src) return <span data-head-failed={name} style={{ ...box, display: "inline-block", background: "rgba(255,255,255,.10)" }} />;
  return (
    <img
      data-head={name}
      src={src}
      alt=""
      width={size}
      height={size}
      style={{ ...box, imageRendering: "pixelated" }}
      onError={() => setFailedFor(src)}
    />
  );
}
