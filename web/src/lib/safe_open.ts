// The page's one way to open an outside address: http, https and mailto only, through the
// shell's link opener, else a new window without opener or referrer.
import { invoke } from "../bridge";

export function safeOpen(address: unknown): void {
  const text = typeof address === "string" ? address.trim() : "";
  let url: URL | undefined;
  try {
    url = text === "" || text === "#" ? undefined : new URL(text);
  } catch {
    url = undefined;
  }
  if (!url || !["http:", "https:", "mailto:"].includes(url.protocol)) {
    console.warn("[safeOpen] refused:", address);
    return;
  }
  invoke("plugin:opener|open_url", { url: text }).catch((e) => {
    console.warn("[safeOpen] opener failed:", e);
    window.open(text, "_blank", "noopener,noreferrer");
  });
}
