// The page's only way to the launcher: the object the shell places in the page before any
// script runs (see the bridge user script of the shell and the test page host's shim).
//
//   window.__TARVELIN__.invoke(command, args)  -> Promise of the answer, rejects with the error text
//   window.__TARVELIN__.transformCallback(fn, once) -> numeric handle the shell calls later
//   window.__TARVELIN__.unregisterCallback(handle)
//
// Events: "plugin:event|listen" {event, target, handler} answers an event id; the handler is
// then called with {event, id, payload}; "plugin:event|unlisten" {event, eventId} ends it.

export interface Bridge {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  transformCallback(fn: (payload: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __TARVELIN__?: Bridge;
  }
}

function bridge(): Bridge {
  const b = window.__TARVELIN__;
  if (!b) throw new Error("bridge unavailable");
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

export async function listen<T>(event: string, handler: (e: LauncherEvent<T>) => void): Promise<() => void> {
  const b = bridge();
  const handle = b.transformCallback((e) => handler(e as LauncherEvent<T>));
  const eventId = await invoke<number>("plugin:event|listen", { event, target: { kind: "Any" }, handler: handle });
  return () => {
    b.unregisterCallback(handle);
    void invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
  };
}
