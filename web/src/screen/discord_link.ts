// The community's Discord address for the dialogs that offer it.
import { addresses } from "../bridge";
import type { LinkFn } from "../lib/texts";

// The live link "discord", else the remote settings' `link_discord`, else the built-in invite.
export function discordAddress(link: LinkFn, remote: unknown): string {
  const own = typeof remote === "string" ? remote.trim() : "";
  return link("discord", own !== "" ? own : addresses().discord);
}

// The remote settings' `link_discord`, else the built-in invite (no live link consulted).
export function crashDiscordAddress(remote: unknown): string {
  const own = typeof remote === "string" ? remote.trim() : "";
  return own !== "" ? own : addresses().discord;
}
