// The page's only way to the launcher: the object the shell places in the page before any
// script runs (the shell's bridge user script; the test page host's stand-in).
//
//   window.__TARVELIN__.invoke(command, args)  -> Promise of the answer, rejects with the error text
//   window.__TARVELIN__.transformCallback(fn, once) -> numeric handle the shell calls later
//   window.__TARVELIN__.unregisterCallback(handle)
//   window.__TARVELIN__.addresses -> the frozen record of built-in addresses (see Addresses)
//
// Events: "plugin:event|listen" {event, target, handler} answers an event id; the handler is
// then called with {event, id, payload}; "plugin:event|unlisten" {event, eventId} ends it.

// The built-in hosts and addresses of the build's settings, the same ones the shell's
// policy and the back end use.
export interface Addresses {
  avatarHost: string;
  rawHost: string;
  downloadHost: string;
  githubSiteHost: string;
  githubRepository: string;
  site: string;
  shopEmbed: string;
  shopSite: string;
  discord: string;
  telegram: string;
}

export interface Bridge {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  transformCallback(fn: (payload: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  addresses?: Addresses;
}

declare global {
  interface Window {
    __TARVELIN__?: Bridge;
  }
}

const NO_ADDRESSES: Addresses = {
  avatarHost: "",
  rawHost: "",
  downloadHost: "",
  githubSiteHost: "",
  githubRepository: "",
  site: "",
  shopEmbed: "",
  shopSite: "",
  discord: "",
  telegram: "",
};

export function addresses(): Addresses {
  return { ...NO_ADDRESSES, ...(window.__TARVELIN__?.addresses ?? {}) };
}

function bridge(): Bridge {
  const b = window.__TARVELIN__;
  if (!b || typeof b.invoke !== "function") throw new Error("bridge unavailable");
  return b;
}

export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return bridge().invoke<T>(command, args);
  } catch (e) {
    return Promise.reject(String(e));
  }
}

export interface LauncherEvent<T> {
  event: string;
  id: number;
  payload: T;
}

// Subscribes to a launcher event; the answer ends the subscription. Ending it before the
// subscription was confirmed ends it as soon as it is.
export function listen<T>(event: string, handler: (e: LauncherEvent<T>) => void): () => void {
  let ended = false;
  let stop: (() => void) | undefined;
  let b: Bridge;
  try {
    b = bridge();
  } catch {
    return () => {};
  }
  const handle = b.transformCallback((e) => {
    if (!ended) handler(e as LauncherEvent<T>);
  });
  invoke<number>("plugin:event|listen", { event, target: { kind: "Any" }, handler: handle }).then(
    (eventId) => {
      stop = () => void invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
      if (ended) stop();
    },
    () => {},
  );
  return () => {
    if (ended) return;
    ended = true;
    b.unregisterCallback(handle);
    stop?.();
  };
}
