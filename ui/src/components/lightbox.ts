// The image viewer: one picture over the whole window; any click or Escape closes it.

import { html } from "../util/html";
import { elementFrom, showOverlay, type Overlay } from "./overlay";

export function openLightbox(imageAddress: string): Overlay {
  const el = elementFrom(html`<div class="lightbox"><img src="${imageAddress}" alt="" /></div>`);
  const overlay = showOverlay(el);
  el.addEventListener("click", () => overlay.close());
  return overlay;
}
