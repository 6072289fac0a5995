/*
 * Produces the JavaScript that links a page to the native side. page_bootstrap_script wraps the
 * API scripts in one function, where they share post, api and invoke. A call gets an id and is
 * posted with the nonce; settle_script later finishes the promise with that id, and event_script
 * reaches the listeners by event name.
 */
#include "core/page_api.h"

#include "core/serve.h"

namespace brimvale::host {

namespace {

// JSON text is valid JavaScript; "</" is escaped anyway so the text could sit
// inside a script element, and invalid UTF-8 never makes dump throw.
std::string js_value(const nlohmann::json& value) {
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // In JSON, "</" can occur only inside a string, where "<\/" denotes the same characters, so
    // the value does not change.
    if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '/') {
      out += "<\\/";
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// An entry is stored in pending before posting and removed again if posting throws, so the promise
// rejects at once. Settling removes it first, so a second answer for the same id is ignored.
// Events go to a copy of the handler set, which lets a handler unlisten while it runs, and one
// that throws does not stop the others.
std::string core_api_script() {
  return R"JS(
const pending = new Map();
const listeners = new Map();
let nextId = 1;
const invoke = (cmd, args) => new Promise((resolve, reject) => {
  const id = nextId++;
  pending.set(id, { resolve, reject });
  try {
    post({ id, cmd: String(cmd), args: args === undefined || args === null ? {} : args });
  } catch (e) {
    pending.delete(id);
    reject(String((e && e.message) || e));
  }
});
const ipc = Object.freeze({
  invoke,
  settle(id, ok, value) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value); else call.reject(value);
  },
  emit(event, payload) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const handler of [...handlers]) {
      try { handler({ event, payload }); } catch (e) { console.error(e); }
    }
  },
});
Object.defineProperty(window, '__brimvaleIpc', { value: ipc });
api.core = Object.freeze({ invoke });
api.event = Object.freeze({
  listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (e) => handler(e);
    listeners.get(name).add(entry);
    return Promise.resolve(() => { const set = listeners.get(name); if (set) set.delete(entry); });
  },
});
)JS";
}

// Needs invoke from the core script in the same scope. A plain click on an ordinary link is left
// to the page, while one on an https link with target "_blank" goes to openUrl. Clicks the page
// has already cancelled are left alone.
std::string opener_api_script(bool link_clicks) {
  std::string script = R"JS(
api.opener = Object.freeze({
  openUrl: (url) => invoke('plugin:opener|open_url', { url: String(url) }),
});
)JS";
  if (link_clicks) {
    script += R"JS(
window.addEventListener('click', (e) => {
  if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
  const link = e.composedPath().find((el) => el instanceof HTMLAnchorElement);
  if (!link || !link.href) return;
  if (!(link.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
  let url;
  try { url = new URL(link.href); } catch (_) { return; }
  if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
  e.preventDefault();
  api.opener.openUrl(url.href).catch(() => {});
});
)JS";
  }
  return script;
}

std::string updater_api_script() {
  return R"JS(
api.updater = Object.freeze({
  check: (options) => invoke('plugin:updater|check', options || {}),
  downloadAndInstall: (options) => invoke('plugin:updater|download_and_install', options || {}),
});
)JS";
}

std::string page_bootstrap_script(const std::string& post_js, const std::string& nonce,
                                  const std::string& api_scripts) {
  std::string origin_check = "location.protocol !== " + js_value(std::string(APP_SCHEME) + ":") +
                             " || location.host !== " + js_value(std::string(APP_HOST));
  // The desktopApi test makes a second injection a no-op; redefining that fixed property would
  // throw. The nonce is merged last, so a message field of the same name cannot replace it.
  return "(() => {\n"
         "if (window.top !== window.self || " + origin_check + " || window.desktopApi) return;\n"
         "const send = " + post_js + ";\n"
         "const nonce = " + js_value(nonce) + ";\n"
         "const post = (message) => send(JSON.stringify(Object.assign({}, message, { nonce })));\n"
         "const api = {};\n" +
         api_scripts +
         "\nObject.defineProperty(window, 'desktopApi', { value: Object.freeze(api), enumerable: true });\n"
         "})();\n";
}

// The leading test makes the script do nothing in a page where the bootstrap did not run.
std::string settle_script(std::uint64_t id, bool ok, const nlohmann::json& value) {
  return "window.__brimvaleIpc && window.__brimvaleIpc.settle(" + std::to_string(id) + ", " +
         (ok ? "true" : "false") + ", " + js_value(value) + ");";
}

// The payload is inserted as it stands, so it must already be valid JSON text; the event name is
// quoted here.
std::string event_script(const std::string& event, const std::string& payload_json) {
  return "window.__brimvaleIpc && window.__brimvaleIpc.emit(" + js_value(event) + ", " + payload_json + ");";
}

}  // namespace brimvale::host
