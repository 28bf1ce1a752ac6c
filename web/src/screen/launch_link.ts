// What the settings panel, the news editor and the announcements take from the launch state:
// its settings reload and the nickname of the settings it holds. Read from the state without
// its progress, so progress events do not redraw them.
import { useLaunchCore } from "../providers/launch";

export interface LaunchLink {
  reloadConfig: () => void;
  username: string;
}

export function useLaunchLink(): LaunchLink {
  const launch = useLaunchCore();
  return { reloadConfig: launch.reloadConfig, username: launch.userConfig.username };
}
