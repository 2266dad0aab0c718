// The open dialogs, viewers and popups, innermost last. Escape closes only the
// innermost one, Tab stays inside it, and when it goes the focus returns to
// the control that had it before.

export interface Layer {
  /** Holds everything of the layer that can take the focus. */
  root: HTMLElement;
  /** Takes the focus when the layer opens; the root when absent. */
  focus?: HTMLElement;
  close: () => void;
}

interface Open extends Layer {
  opener: HTMLElement | null;
}

const stack: Open[] = [];

const FOCUSABLE =
  "a[href], button:not([disabled]), input:not([disabled]), select:not([disabled])," +
  ' textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => el.getClientRects().length > 0 && !el.closest("[inert]"),
  );
}

function keepTabInside(layer: Open, e: KeyboardEvent): void {
  const items = focusables(layer.root);
  const active = document.activeElement;
  const inside = active instanceof Node && layer.root.contains(active);
  if (!items.length) {
    e.preventDefault();
    layer.root.focus();
    return;
  }
  const edge = e.shiftKey ? items[0] : items[items.length - 1];
  if (!inside || active === edge || (e.shiftKey && active === layer.root)) {
    e.preventDefault();
    (e.shiftKey ? items[items.length - 1] : items[0]).focus();
  }
}

// Caught before the page's own handlers, so one Escape never reaches two layers.
function onKey(e: KeyboardEvent): void {
  const top = stack[stack.length - 1];
  if (!top) return;
  if (e.key === "Escape") {
    e.preventDefault();
    e.stopImmediatePropagation();
    top.close();
  } else if (e.key === "Tab") {
    keepTabInside(top, e);
  }
}

/** The control to give the focus back to: the same one, or the one drawn in its place. */
function returnTarget(opener: HTMLElement | null): HTMLElement | null {
  if (!opener) return null;
  if (opener.isConnected) return opener;
  return opener.id ? document.getElementById(opener.id) : null;
}

/** Opens a layer on top; the answer removes it (closing is the layer's own business). */
export function pushLayer(layer: Layer): () => void {
  const active = document.activeElement;
  const open: Open = { ...layer, opener: active instanceof HTMLElement && active !== document.body ? active : null };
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
    if (focusWasHere) returnTarget(open.opener)?.focus({ preventScroll: true });
  };
}
