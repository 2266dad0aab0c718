// Listeners and timers of the current view, each removed when the view is left.

import { whileShown } from "./nav";

export function listenWhileShown<K extends keyof HTMLElementEventMap>(
  target: EventTarget,
  type: K | string,
  handler: (event: Event) => void,
  options?: AddEventListenerOptions,
): void {
  whileShown.listen(target, type, handler, options);
}

export function intervalWhileShown(handler: () => void, ms: number): void {
  whileShown.interval(handler, ms);
}

export function timeoutWhileShown(handler: () => void, ms: number): void {
  whileShown.timeout(handler, ms);
}

/** The element matching selector inside root; the views' own markup guarantees it. */
export function $<T extends Element = HTMLElement>(root: ParentNode, selector: string): T | null {
  return root.querySelector<T>(selector);
}

/** A CSS string holding text: quotes, backslashes and line breaks escaped. */
export function cssString(text: string): string {
  return '"' + text.replace(/["\\\n\r\f]/g, (c) => "\\" + c.charCodeAt(0).toString(16) + " ") + '"';
}

/** Sets an address from a record as the element's background picture, never through markup. */
export function setBackgroundImage(el: HTMLElement, url: string): void {
  el.style.backgroundImage = `url(${cssString(url)})`;
}

/** Gives every element under root that carries data-bg that address as its background. */
export function paintBackgrounds(root: ParentNode): void {
  for (const el of root.querySelectorAll<HTMLElement>("[data-bg]")) {
    const url = el.dataset.bg;
    if (url && !el.style.backgroundImage) setBackgroundImage(el, url);
  }
}

/** Enter and Space on the focused element itself act as a click on a button would. */
export function onEnterOrSpace(el: HTMLElement, handler: () => void): void {
  el.addEventListener("keydown", (e) => {
    if (e.target !== el || (e.key !== "Enter" && e.key !== " ")) return;
    e.preventDefault();
    handler();
  });
}
