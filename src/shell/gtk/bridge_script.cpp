/*
 * Holds the page's bridge as a fixed JavaScript text and fills in the token and the version. In
 * the page, calls go out through invoke, which turns each into one fetch and treats only status
 * 200 as success. Events come in through window.__ORVANE_EMIT__, which passes them to the handlers
 * that listen stored, or runs the close handlers when the event is a close request.
 */
#include "shell/gtk/bridge_script.h"

#include "base/json_quote.h"

namespace orvane::shell::gtk {

namespace {

constexpr std::string_view kScript = R"JS(
(() => {
  'use strict';
  if (location.protocol !== 'orvane:' || location.host !== 'localhost' || window.__ORVANE_SHELL__) return;
  const TOKEN = __TOKEN__;
  const VERSION = __VERSION__;
  const CLOSE = 'window:close-requested';
  const listeners = new Map();
  const closeHandlers = new Map();
  let nextId = 1;

  async function invoke(command, args, raw) {
    const headers = {};
    let body;
    if (raw && raw.body !== undefined) {
      const extra = raw.headers || {};
      for (const name of Object.keys(extra)) headers[name.toLowerCase()] = String(extra[name]);
      headers['content-type'] = 'application/octet-stream';
      body = raw.body;
    } else {
      headers['content-type'] = 'application/json';
      body = JSON.stringify(args === undefined || args === null ? {} : args);
    }
    headers['x-orvane-token'] = TOKEN;
    const response = await fetch('ipc://localhost/' + encodeURIComponent(String(command)), {
      method: 'POST', headers, body, cache: 'no-store', credentials: 'omit',
    });
    const text = await response.text();
    if (response.status === 200) return text === '' ? null : JSON.parse(text);
    throw text;
  }

  function closeGuard(active) {
    invoke('plugin:window|close_guard', { active }).catch(() => {});
  }

  function unlisten(event, id) {
    if (event === CLOSE && closeHandlers.delete(id)) {
      if (closeHandlers.size === 0) closeGuard(false);
      return Promise.resolve();
    }
    const handlers = listeners.get(event);
    if (handlers) {
      handlers.delete(id);
      if (handlers.size === 0) listeners.delete(event);
    }
    return Promise.resolve();
  }

  function listen(event, handler) {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return Promise.resolve(id);
  }

  function emit(event, payload) {
    if (event === CLOSE) return closeRequested();
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const [id, handler] of [...handlers]) {
      if (!handlers.has(id)) continue;
      try { handler(payload); } catch (e) { setTimeout(() => { throw e; }); }
    }
  }

  function closeRequested() {
    let keep = false;
    for (const handler of [...closeHandlers.values()]) {
      try { if (handler() === true) keep = true; } catch (e) { setTimeout(() => { throw e; }); }
    }
    if (!keep) invoke('plugin:window|destroy').catch(() => {});
  }

  function onCloseRequested(handler) {
    const id = nextId++;
    closeHandlers.set(id, handler);
    if (closeHandlers.size === 1) closeGuard(true);
    return Promise.resolve(id);
  }

  const win = Object.freeze({
    hide: () => invoke('plugin:window|hide').then(() => {}),
    destroy: () => invoke('plugin:window|destroy').then(() => {}),
    setFullscreen: (on) => invoke('plugin:window|set_fullscreen', { fullscreen: on === true }).then(() => {}),
    onCloseRequested,
    onFocusChanged: (handler) => listen('window:focus-changed', (focused) => handler(focused === true)),
  });
  const bridge = Object.freeze({ invoke, listen, unlisten, appVersion: () => Promise.resolve(VERSION), window: win });
  Object.defineProperty(window, '__ORVANE_SHELL__', { value: bridge, writable: false, configurable: false });
  Object.defineProperty(window, '__ORVANE_EMIT__', { value: emit, writable: false, configurable: false });
})();
)JS";

// Only the first occurrence is replaced, so a marker may stand in the script just once. A marker
// that is not found leaves the text unchanged and reports nothing.
void replace(std::string& text, std::string_view marker, const std::string& value) {
  auto pos = text.find(marker);
  if (pos != std::string::npos) text.replace(pos, marker.size(), value);
}

}  // namespace

std::string bridge_script(std::string_view token, std::string_view version) {
  std::string script(kScript);
  // The markers stand bare in the script, as in "const TOKEN = __TOKEN__;", so each value has to
  // go in as a quoted string literal for the script to parse.
  replace(script, "__TOKEN__", base::json_quote(token));
  replace(script, "__VERSION__", base::json_quote(version));
  return script;
}

}  // namespace orvane::shell::gtk
