// The open dialogs, viewers and popups, innermost last. Escape closes only the
// innermost one, Tab stays inside it, and when it goes the focus returns to
// the control that had it before.

import { focusables, markOf, twinOf, type FocusMark } from "../util/focus";

export interface Layer {
  /** Holds everything of the layer that can take the focus. */
  root: HTMLElement;
  /** Takes the focus when the layer opens; the root when absent. */
  focus?: HTMLElement;
  close: () => void;
}

interface Open extends Layer {
  opener: HTMLElement | null;
  openerMark: FocusMark | null;
}

const stack: Open[] = [];

// Shift+Tab reaches the page of this web view as the key "Unidentified" with
// the code "Tab": the physical key tells a Tab, whatever its key value.
const isTab = (e: KeyboardEvent) => e.key === "Tab" || e.code === "Tab";

// Every Tab inside a layer is moved here, none left to the engine: from the
// layer's own box, which is no listed control, the engine would leave it.
function keepTabInside(layer: Open, e: KeyboardEvent): void {
  e.preventDefault();
  const items = focusables(layer.root);
  if (!items.length) {
    (layer.focus ?? layer.root).focus();
    return;
  }
  const at = items.indexOf(document.activeElement as HTMLElement);
  const step = e.shiftKey ? -1 : 1;
  const first = e.shiftKey ? items.length - 1 : 0;
  const next = at < 0 ? first : (at + step + items.length) % items.length;
  items[next].focus();
}

// Caught before the page's own handlers, so one Escape never reaches two layers.
function onKey(e: KeyboardEvent): void {
  const top = stack[stack.length - 1];
  if (!top) return;
  if (e.key === "Escape") {
    e.preventDefault();
    e.stopImmediatePropagation();
    top.close();
  } else if (isTab(e) && !e.ctrlKey && !e.altKey && !e.metaKey) {
    keepTabInside(top, e);
  }
}

/** The control to give the focus back to: the same one, or the one drawn in its place. */
function returnTarget(open: Open): HTMLElement | null {
  if (!open.opener) return null;
  if (open.opener.isConnected) return open.opener;
  return open.openerMark ? twinOf(document.body, open.openerMark, open.root) : null;
}

/** Opens a layer on top; the answer removes it (closing is the layer's own business). */
export function pushLayer(layer: Layer): () => void {
  const active = document.activeElement;
  const opener = active instanceof HTMLElement && active !== document.body ? active : null;
  const openerMark = opener ? markOf(document.body, opener) : null;
  const open: Open = { ...layer, opener, openerMark };
  if (!stack.length) document.addEventListener("keydown", onKey, true);
  stack.push(open);
  const target = layer.focus ?? layer.root;
  if (!target.hasAttribute("tabindex") && !focusables(layer.root).includes(target)) {
    target.tabIndex = -1;
  }
  target.focus({ preventScroll: true });
  return () => {
    const at = stack.indexOf(open);
    if (at < 0) return;
    stack.splice(at, 1);
    if (!stack.length) document.removeEventListener("keydown", onKey, true);
    const active = document.activeElement;
    const focusWasHere = !active || active === document.body || open.root.contains(active);
    if (focusWasHere) returnTarget(open)?.focus({ preventScroll: true });
  };
}
