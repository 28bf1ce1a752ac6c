// The design kit: one registry, set up module by module. A module whose set-up fails is
// recorded in `__errors` and the others stay usable.
import * as icon from "./icon";
import * as nav from "./nav";
import * as news from "./news";
import * as playButton from "./play_button";
import * as playerHead from "./player_head";
import * as serverStatus from "./server_status";
import * as streamer from "./streamer";
import { ICON_COMPONENTS } from "./icon_set";

export interface KitError {
  path: string;
  error: string;
}

type Components = typeof icon & typeof nav & typeof news & typeof playButton & typeof playerHead & typeof serverStatus & typeof streamer;
export type Kit = Partial<Components> & { __errors: KitError[] };

export function buildKit(modules: Array<[string, () => object]>): Kit {
  const kit: Kit = { __errors: [] };
  for (const [path, setup] of modules) {
    try {
      Object.assign(kit, setup());
    } catch (e) {
      kit.__errors.push({ path, error: e instanceof Error ? e.message : String(e) });
    }
  }
  return kit;
}

const checked = <T extends object>(module: T, check: () => boolean): (() => T) => () => {
  if (!check()) throw new Error("module is incomplete");
  return module;
};

export const kit = buildKit([
  ["src/kit/icon.tsx", checked(icon, () => Object.keys(ICON_COMPONENTS).every((k) => typeof ICON_COMPONENTS[k] === "function"))],
  ["src/kit/nav.tsx", () => nav],
  ["src/kit/streamer.tsx", () => streamer],
  ["src/kit/server_status.tsx", () => serverStatus],
  ["src/kit/play_button.tsx", () => playButton],
  ["src/kit/news.tsx", () => news],
  ["src/kit/player_head.tsx", () => playerHead],
]);
