#include "app/bridge_script.h"

#include "app/bridge_call.h"
#include "app/permissions.h"
#include "platform/json.h"

namespace bm {
namespace {

std::string js_string(const std::string& s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

constexpr char kPageScript[] = R"JS((() => {
  "use strict";
  if (window.top !== window || location.origin !== OWN_ORIGIN || window.__BRINDLEMOTH__) return;
  const pending = new Map();
  const handlers = new Map();  // callback id -> {event, handler}
  let nextCall = 1;
  let nextCallback = 1;

  function emit(event, payload) {
    for (const { event: name, handler } of Array.from(handlers.values())) {
      if (name !== event) continue;
      try { handler(payload); } catch (err) { console.error(err); }
    }
  }

  function answered(d) {
    const p = pending.get(d.id);
    if (!p) return;
    pending.delete(d.id);
    let answer;
    try {
      answer = JSON.parse(d.text);
    } catch (err) {
      p.reject("malformed answer from the native side");
      return;
    }
    if (answer.ok) p.resolve(answer.value === undefined ? null : answer.value);
    else p.reject(String(answer.error));
  }

  // Answers and events come from the relay as text, in the order the native
  // side sent them.
  window.addEventListener("message", (e) => {
    const d = e.data;
    if (e.source !== window || !d || typeof d.text !== "string") return;
    if (d.__bm === "answer") answered(d);
    else if (d.__bm === "event" && typeof d.event === "string") {
      let payload;
      try {
        payload = JSON.parse(d.text);
      } catch (err) {
        console.error("malformed event from the native side", d.event);
        return;
      }
      emit(d.event, payload);
    }
  });

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      let call;
      try {
        const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
        call = JSON.stringify(bytes ? { cmd: String(cmd), bytes: true }
                                    : { cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (err) {
        reject(String(err));
        return;
      }
      const id = nextCall++;
      pending.set(id, { resolve, reject });
      window.postMessage({ __bm: "call", id, call }, "*");
    });
  }

  async function listen(event, handler) {
    const callback = nextCallback++;
    handlers.set(callback, { event: String(event), handler });
    let eventId;
    try {
      eventId = await invoke("plugin:event|listen",
                             { event: String(event), target: { kind: "Any" }, handler: callback });
    } catch (err) {
      handlers.delete(callback);
      throw err;
    }
    return () => {
      handlers.delete(callback);
      return invoke("plugin:event|unlisten", { event: String(event), eventId });
    };
  }

  function convertFileSrc(path, scheme) {
    return (scheme || "asset") + "://localhost/" + encodeURIComponent(path);
  }

  const api = { invoke, listen, convertFileSrc, defaultInstallRoot: INSTALL_ROOT, siteUrl: SITE_URL };
  Object.defineProperty(api, "__emit", { value: emit });
  Object.defineProperty(window, "__BRINDLEMOTH__", { value: Object.freeze(api) });
})();
)JS";

constexpr char kRelayScript[] = R"JS((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const bridge = handlers && handlers.HANDLER;
  if (window.top !== window || location.origin !== OWN_ORIGIN || !bridge) return;
  // Keys of this page's calls: an answer meant for an earlier page of the
  // view never matches one of this page.
  const page = Date.now().toString(36) + Math.random().toString(36).slice(2);
  let next = 1;
  const calls = new Map();  // key -> the page's id of the call
  const toPage = (message) => window.postMessage(message, "*");
  Object.defineProperty(globalThis, "DELIVER", {
    value(kind, key, text) {
      if (kind === "event") return toPage({ __bm: "event", event: key, text });
      const id = calls.get(key);
      if (id === undefined) return;
      calls.delete(key);
      toPage({ __bm: "answer", id, text });
    },
  });
  window.addEventListener("message", (e) => {
    const d = e.data;
    if (e.source !== window || !d || d.__bm !== "call" || typeof d.call !== "string") return;
    const key = page + ":" + next++;
    calls.set(key, d.id);
    // The answer comes later through DELIVER; this promise only fails.
    bridge.postMessage(key + "\n" + d.call).catch((err) => {
      if (!calls.delete(key)) return;
      toPage({ __bm: "answer", id: d.id,
               text: JSON.stringify({ ok: false, error: String((err && err.message) || err) }) });
    });
  });
})();
)JS";

constexpr char kDeliverName[] = "__brindlemothDeliver";

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

std::string page_bridge_script(const std::string& default_install_root,
                               const std::string& site_url) {
  std::string s = replace_all(kPageScript, "OWN_ORIGIN", js_string(kOwnOrigin));
  s = replace_all(s, "INSTALL_ROOT", js_string(default_install_root));
  return replace_all(s, "SITE_URL", js_string(site_url));
}

std::string relay_script() {
  std::string s = replace_all(kRelayScript, "OWN_ORIGIN", js_string(kOwnOrigin));
  s = replace_all(s, "DELIVER", kDeliverName);
  return replace_all(s, "HANDLER", kBridgeHandler);
}

std::string delivery_body() {
  return std::string("globalThis.") + kDeliverName + " && globalThis." + kDeliverName +
         "(kind, key, text);";
}

}  // namespace bm
