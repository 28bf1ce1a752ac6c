// The page host's bridge: the same window.__TARVELIN__ object the window shell's user script
// gives, carried over fetch (calls) and server-sent events (the launcher's events).
(() => {
  "use strict";
  if (window.__TARVELIN__) return;
  const addresses = Object.freeze(__TARVELIN_ADDRESSES__);
  const client = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
  const callbacks = new Map();
  let nextHandle = 1;

  function transformCallback(fn, once = false) {
    const handle = nextHandle++;
    callbacks.set(handle, { fn, once });
    return handle;
  }
  function unregisterCallback(handle) {
    callbacks.delete(handle);
  }
  function deliver(targets, event, payload) {
    for (const [id, handler] of targets) {
      const cb = callbacks.get(handler);
      if (!cb) continue;
      if (cb.once) callbacks.delete(handler);
      try {
        cb.fn({ event, id, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  const stream = new EventSource(`/__host/events?client=${encodeURIComponent(client)}`);
  stream.onmessage = (m) => {
    const d = JSON.parse(m.data);
    deliver(d.targets, d.event, d.payload);
  };

  async function invoke(command, args) {
    let answer;
    try {
      const body = JSON.stringify({ client, command: String(command), args: args === undefined ? {} : args });
      const r = await fetch("/__host/invoke", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body,
      });
      answer = await r.json();
    } catch (e) {
      throw String(e);
    }
    if (answer.ok) return answer.value;
    throw answer.error;
  }

  Object.defineProperty(window, "__TARVELIN__", {
    value: Object.freeze({ invoke, transformCallback, unregisterCallback, addresses }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
