// Holds the remote settings: the page's built-in values, with each answer of the cached and
// the freshly fetched settings merged over them as it arrives.
import { createContext, type ComponentChildren } from "preact";
import { useContext, useEffect, useState } from "preact/hooks";
import { addresses, invoke } from "../bridge";
import { asRecord, type JsonRecord } from "../lib/values";

export interface RemoteConfig extends JsonRecord {
  enable_news: boolean;
  link_shop: string;
  link_telegram: string;
  link_discord: string;
  launcher_bg: string;
  launcher_logo: string;
}

export function builtInRemoteConfig(): RemoteConfig {
  const a = addresses();
  return { enable_news: true, link_shop: "", link_telegram: a.telegram, link_discord: a.discord, launcher_bg: "", launcher_logo: "" };
}

const RemoteConfigContext = createContext<{ config: RemoteConfig } | null>(null);

export function useRemoteConfig(): { config: RemoteConfig } {
  const value = useContext(RemoteConfigContext);
  if (!value) throw new Error("useRemoteConfig должен использоваться внутри RemoteConfigProvider");
  return value;
}

export function RemoteConfigProvider({ children }: { children: ComponentChildren }) {
  const [state, setState] = useState(() => ({ config: builtInRemoteConfig() }));
  useEffect(() => {
    let alive = true;
    const merge = (answer: unknown) => {
      const record = asRecord(answer);
      if (alive && record) setState((s) => ({ config: { ...s.config, ...record } as RemoteConfig }));
    };
    invoke("get_remote_config").then(merge, () => {});
    invoke("fetch_remote_settings").then(merge, (e) => {
      if (alive) console.warn("Не удалось обновить настройки с сервера:", e);
    });
    return () => {
      alive = false;
    };
  }, []);
  return <RemoteConfigContext.Provider value={state}>{children}</RemoteConfigContext.Provider>;
}
