// What the settings panel and the news editor take from the launch state: its settings
// reload and the nickname of the settings it holds. Read defensively, so the pieces work with
// any provider that offers these members.
import { useLaunch } from "../providers/launch";
import { asRecord } from "../lib/values";

export interface LaunchLink {
  reloadConfig: () => void;
  username: string;
}

export function useLaunchLink(): LaunchLink {
  const launch = asRecord(useLaunch()) as Record<string, unknown> | undefined;
  const reload = launch?.reloadConfig;
  const name = asRecord(launch?.userConfig)?.username;
  return {
    reloadConfig: typeof reload === "function" ? () => void (reload as () => unknown)() : () => {},
    username: typeof name === "string" ? name : "",
  };
}
