/*
 * Assembles one self-invoking function from a fixed JavaScript body and the two values it reads,
 * TOKEN and ADDRESSES. In the page, a call gets a number, its promise waits under that number, and
 * the call goes out as JSON text; the native answer looks the number up and removes it, so a
 * second answer does nothing. Callback handles come from the same counter, and a callback meant to
 * run once is dropped before it runs.
 */
#include "shell/bridge_script.hpp"

#include <nlohmann/json.hpp>

#include "core/build_settings.hpp"
#include "core/page_addresses.hpp"
#include "core/strings.hpp"

namespace tarvelin::shell {

namespace {

// window.__TARVELIN__: invoke(command, args) -> Promise; transformCallback(fn, once) -> handle;
// unregisterCallback(handle); addresses: the build's built-in hosts and addresses, read-only.
// window.__TARVELIN_NATIVE__ is what the shell calls back:
// settle(callId, ok, value) and deliver([[listenerId, handle], ...], event, payload).
constexpr std::string_view kBody = R"JS(
  if (window.__TARVELIN__) return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tarvelin;
  var post = channel ? channel.postMessage.bind(channel) : null;
  var nextId = 1;
  var pending = new Map();
  var callbacks = new Map();
  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      if (!post) { reject("bridge unavailable"); return; }
      var id = nextId++;
      var text;
      try {
        text = JSON.stringify({ token: TOKEN, id: id, cmd: String(command), args: args === undefined ? {} : args });
      } catch (e) { reject(String(e)); return; }
      pending.set(id, { resolve: resolve, reject: reject });
      post(text);
    });
  }
  function transformCallback(fn, once) {
    var id = nextId++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }
  function settle(id, ok, value) {
    var p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (ok) p.resolve(value); else p.reject(value);
  }
  function deliver(targets, event, payload) {
    for (var i = 0; i < targets.length; i++) {
      var c = callbacks.get(targets[i][1]);
      if (!c) continue;
      if (c.once) callbacks.delete(targets[i][1]);
      try { c.fn({ event: event, id: targets[i][0], payload: payload }); } catch (e) { console.error(e); }
    }
  }
  function fixed(name, value) {
    Object.defineProperty(window, name, { value: Object.freeze(value), writable: false, configurable: false, enumerable: false });
  }
  fixed("__TARVELIN__", { invoke: invoke, transformCallback: transformCallback, unregisterCallback: unregisterCallback, addresses: Object.freeze(ADDRESSES) });
  fixed("__TARVELIN_NATIVE__", { settle: settle, deliver: deliver });
)JS";

}  // namespace

// The token goes through the JSON writer, which adds the quotes and escapes that make it a
// JavaScript string literal.
std::string bridge_script(std::string_view token) {
  // Both variables stand ahead of kBody, which reads ADDRESSES while it runs and TOKEN at each
  // call; the enclosing function keeps them from becoming globals.
  return cat("(function () {\n  var TOKEN = ", nlohmann::json(std::string(token)).dump(), ";\n  var ADDRESSES = ",
             page_addresses_json(build_settings()), ";", kBody, "})();\n");
}

}  // namespace tarvelin::shell
