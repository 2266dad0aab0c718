// What dialogs and the image viewer share: fade in on the next frame, take the
// focus, close on Escape, fade out and leave the document 160 ms after closing
// starts, giving the focus back.

import { Cleanups } from "../util/cleanups";
import { setMarkup, type Markup } from "../util/html";
import { pushLayer } from "./layers";

const FADE_MS = 160;

export interface Overlay {
  el: HTMLElement;
  close: () => void;
}

export function showOverlay(el: HTMLElement, onClose: () => void = () => {}): Overlay {
  // The layer and the fade-in frame: both go when the overlay closes.
  const open = new Cleanups();
  let closed = false;
  function close(): void {
    if (closed) return;
    closed = true;
    open.run();
    el.classList.remove("show");
    // The fade-out is the overlay's own going, so nothing cancels it.
    window.setTimeout(() => el.remove(), FADE_MS);
    onClose();
  }
  document.body.appendChild(el);
  open.add(
    pushLayer({
      root: el,
      focus: el.querySelector<HTMLElement>('[role="dialog"]') ?? el,
      close,
    }),
  );
  open.frame(() => el.classList.add("show"));
  return { el, close };
}

let headings = 0;

/** A fresh id for the heading that names a dialog. */
export function headingId(): string {
  headings += 1;
  return `dialog-title-${headings}`;
}

export function elementFrom(markup: Markup): HTMLElement {
  const holder = document.createElement("div");
  setMarkup(holder, markup);
  return holder.firstElementChild as HTMLElement;
}
