// The image viewer: one picture over the whole window; any click or Escape closes it.

import { html } from "../util/html";
import { elementFrom, showOverlay, type Overlay } from "./overlay";

/** `name` names the viewer for assistive technology, as the picture's own text does. */
export function openLightbox(imageAddress: string, name: string): Overlay {
  const el = elementFrom(
    html`<div class="lightbox" role="dialog" aria-modal="true" aria-label="${name}"><img src="${imageAddress}" alt="" /></div>`,
  );
  const overlay = showOverlay(el);
  el.addEventListener("click", () => overlay.close());
  return overlay;
}
