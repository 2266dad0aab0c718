/*
 * Turns two JavaScript templates into the injected scripts by putting quoted literals and names in
 * place of upper-case placeholders. A call gets a number in the page script and travels as an
 * event to the relay, which swaps the number for a key of its own before posting it. The answer
 * returns with that key through the function that the delivery body calls, and the relay turns it
 * back into the page's number, which settles the waiting promise. Both scripts must be filled with
 * the same event names, or neither hears the other.
 */
#include "app/bridge_script.h"

#include "app/bridge_call.h"
#include "app/permissions.h"
#include "platform/json.h"

namespace bm {
namespace {

// Makes a JavaScript literal with its quotes and escapes, so the templates write their
// placeholders bare. A folder named a"b goes in as "a\"b" and cannot end the string early.
std::string js_string(const std::string& s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

// An entry leaves `pending` before its answer is parsed, so a second answer with the same id finds
// nothing and is ignored. `emit` walks a copy of the handlers, so one may add or remove listeners
// while it runs. `listen` stores its handler before the native side is asked, so an event arriving
// ahead of the reply is still heard, and takes it out again if the call fails. A first
// invoke("get_me") dispatches 1, a line feed and {"cmd":"get_me","args":{}}. For binary arguments
// only the flag `bytes` is sent, not their content.
constexpr char kPageScript[] = R"JS((() => {
  "use strict";
  if (window.top !== window || location.origin !== OWN_ORIGIN || window.__BRINDLEMOTH__) return;
  // Kept from before the page's own scripts run, which cannot replace them.
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Custom = CustomEvent;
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
  // side sent them, each dispatched at once: its kind ("a" an answer, "e" an
  // event), the call's id or the event's name, a line feed, the JSON.
  doc.addEventListener(DELIVER_EVENT, (e) => {
    const d = e.detail;
    if (typeof d !== "string") return;
    const nl = d.indexOf("\n");
    if (nl < 1) return;
    const key = d.slice(1, nl);
    const text = d.slice(nl + 1);
    if (d[0] === "a") answered({ id: Number(key), text });
    else if (d[0] === "e") {
      let payload;
      try {
        payload = JSON.parse(text);
      } catch (err) {
        console.error("malformed event from the native side", key);
        return;
      }
      emit(key, payload);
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
      // Dispatched, not posted: the relay hears it before this returns, even
      // while the page's first frame is still being made.
      dispatch.call(doc, new Custom(CALL_EVENT, { detail: id + "\n" + call }));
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

// Whichever comes first, the answer or the failure of postMessage, removes the key from `calls`;
// the later one finds it gone and stays silent, so the page hears once per call. The slice from
// `nl` keeps the line feed: a call 7, line feed, text is posted as page:1, line feed, text, where
// `page` is this load's prefix, and its answer goes back under 7. Events belong to no call and
// skip the lookup.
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
  const doc = document;
  const toPage = (detail) => doc.dispatchEvent(new CustomEvent(DELIVER_EVENT, { detail }));
  Object.defineProperty(globalThis, "DELIVER", {
    value(kind, key, text) {
      if (kind === "event") return toPage("e" + key + "\n" + text);
      const id = calls.get(key);
      if (id === undefined) return;
      calls.delete(key);
      toPage("a" + id + "\n" + text);
    },
  });
  // A call is its id, a line feed and its text, dispatched on the document by
  // the page's script (only scripts of this document reach it).
  doc.addEventListener(CALL_EVENT, (e) => {
    const d = e.detail;
    if (typeof d !== "string") return;
    const nl = d.indexOf("\n");
    const id = Number(d.slice(0, nl));
    if (nl < 1 || !Number.isSafeInteger(id)) return;
    const key = page + ":" + next++;
    calls.set(key, id);
    // The answer comes later through DELIVER; this promise only fails.
    bridge.postMessage(key + d.slice(nl)).catch((err) => {
      if (!calls.delete(key)) return;
      toPage("a" + id + "\n" +
             JSON.stringify({ ok: false, error: String((err && err.message) || err) }));
    });
  });
})();
)JS";

// Without quotes, unlike the two event names below: it is put inside a quoted string in the relay
// and after a dot in the delivery body.
constexpr char kDeliverName[] = "__brindlemothDeliver";
// The quotes are part of the value, because the templates use the placeholder as a whole
// expression.
constexpr char kCallEvent[] = "\"brindlemoth-call\"";
constexpr char kDeliverEvent[] = "\"brindlemoth-deliver\"";

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again: X to XX in aXbX gives aXXbXX. `from` must not be empty, as it would match at
// every position and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

// Each pass also searches what earlier passes inserted, so the caller's two values go in after the
// fixed names.
std::string page_bridge_script(const std::string& default_install_root,
                               const std::string& site_url) {
  std::string s = replace_all(kPageScript, "OWN_ORIGIN", js_string(kOwnOrigin));
  s = replace_all(s, "CALL_EVENT", kCallEvent);
  s = replace_all(s, "DELIVER_EVENT", kDeliverEvent);
  s = replace_all(s, "INSTALL_ROOT", js_string(default_install_root));
  return replace_all(s, "SITE_URL", js_string(site_url));
}

std::string relay_script() {
  std::string s = replace_all(kRelayScript, "OWN_ORIGIN", js_string(kOwnOrigin));
  s = replace_all(s, "CALL_EVENT", kCallEvent);
  s = replace_all(s, "DELIVER_EVENT", kDeliverEvent);
  // Has to follow the pass for DELIVER_EVENT, which begins with the same word; done earlier, it
  // would leave __brindlemothDeliver_EVENT in the script, an undefined name.
  s = replace_all(s, "DELIVER", kDeliverName);
  return replace_all(s, "HANDLER", kBridgeHandler);
}

// The relay returns early on another origin and then defines no such function; the test before the
// call makes the body do nothing there instead of throwing.
std::string delivery_body() {
  return std::string("globalThis.") + kDeliverName + " && globalThis." + kDeliverName +
         "(kind, key, text);";
}

}  // namespace bm
