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

  window.addEventListener("message", (e) => {
    const d = e.data;
    if (e.source !== window || !d || d.__bm !== "answer") return;
    const p = pending.get(d.id);
    if (!p) return;
    pending.delete(d.id);
    let answer;
    try {
      answer = JSON.parse(Array.isArray(d.answer) ? d.answer.join("") : d.answer);
    } catch (err) {
      p.reject("malformed answer from the native side");
      return;
    }
    if (answer.ok) p.resolve(answer.value === undefined ? null : answer.value);
    else p.reject(String(answer.error));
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
  Object.defineProperty(api, "__emit", {
    value(event, payload) {
      for (const { event: name, handler } of Array.from(handlers.values())) {
        if (name !== event) continue;
        try { handler(payload); } catch (err) { console.error(err); }
      }
    },
  });
  Object.defineProperty(window, "__BRINDLEMOTH__", { value: Object.freeze(api) });
})();
)JS";

constexpr char kRelayScript[] = R"JS((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const bridge = handlers && handlers.HANDLER;
  if (window.top !== window || location.origin !== OWN_ORIGIN || !bridge) return;
  const answer = (id, text) => window.postMessage({ __bm: "answer", id, answer: text }, "*");
  window.addEventListener("message", (e) => {
    const d = e.data;
    if (e.source !== window || !d || d.__bm !== "call" || typeof d.call !== "string") return;
    bridge.postMessage(d.call).then(
      (text) => answer(d.id, text),
      (err) => answer(d.id, JSON.stringify({ ok: false,
                                             error: String((err && err.message) || err) })));
  });
})();
)JS";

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
  return replace_all(s, "HANDLER", kBridgeHandler);
}

std::string event_script(const std::string& event, const std::string& payload_json) {
  return page_text("window.__BRINDLEMOTH__ && window.__BRINDLEMOTH__.__emit(" + js_string(event) +
                   ", " + payload_json + ");");
}

}  // namespace bm
