// The first click of a double-click may redraw the button under the pointer with
// another action ("⬇ Install" becomes "Installing…", which cancels). The second
// click then only repeats the first one's action and never starts the new one.
// The desktop decides what counts as a double-click: its time and distance give
// the click its count (`detail`), 0 for a key press.

import { listenLatest } from "./dom";

let last: { slot: string; role: string } | null = null;

/**
 * Whether a click on the control `slot`, standing for `role`, is to run. A slot
 * names a place of the page (a game's primary button, its card's pill), a role
 * the action it stands for now.
 */
export function takeClick(event: MouseEvent, slot: string, role: string): boolean {
  if (event.detail >= 2 && (last?.slot !== slot || last.role !== role)) return false;
  last = { slot, role };
  return true;
}

/** Binds `action` to clicks on `el` that `takeClick` lets through; binding again replaces it. */
export function onAction(el: Element, slot: string, role: string, action: () => void): void {
  listenLatest(el, "click", (e) => {
    if (takeClick(e as MouseEvent, slot, role)) action();
  }, "action");
}
