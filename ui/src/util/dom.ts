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

// Pictures this close to the screen are fetched before they scroll in.
const NEAR_SCREEN = "300px";

export interface LazyBackgrounds {
  /** Watches the data-bg elements under root that are not painted yet, but those in `except`. */
  watch: (root: ParentNode, except?: ReadonlySet<Element>) => void;
  stop: () => void;
}

/**
 * Paints data-bg backgrounds as their elements come near the screen, so that
 * pictures scrolled out of sight cost nothing until they are scrolled to. An
 * address in `seen` (a picture already fetched) is painted at once, so a redraw
 * shows no gap where it was. Stops when the view is left.
 */
export function paintBackgroundsNearScreen(seen: Set<string>): LazyBackgrounds {
  const paint = (el: HTMLElement) => {
    const url = el.dataset.bg;
    if (!url) return;
    seen.add(url);
    setBackgroundImage(el, url);
  };
  const observer = new IntersectionObserver(
    (entries) => {
      for (const e of entries) {
        if (!e.isIntersecting) continue;
        observer.unobserve(e.target);
        paint(e.target as HTMLElement);
      }
    },
    { rootMargin: NEAR_SCREEN },
  );
  const watch = (root: ParentNode, except?: ReadonlySet<Element>) => {
    for (const el of root.querySelectorAll<HTMLElement>("[data-bg]")) {
      if (el.style.backgroundImage || except?.has(el)) continue;
      if (seen.has(el.dataset.bg ?? "")) paint(el);
      else observer.observe(el);
    }
  };
  const stop = () => observer.disconnect();
  whileShown.add(stop);
  return { watch, stop };
}

/** Enter and Space on the focused element itself act as a click on a button would. */
export function onEnterOrSpace(el: HTMLElement, handler: () => void): void {
  el.addEventListener("keydown", (e) => {
    if (e.target !== el || (e.key !== "Enter" && e.key !== " ")) return;
    e.preventDefault();
    handler();
  });
}

const latest = new WeakMap<EventTarget, Map<string, (event: Event) => void>>();

/**
 * Listens for `type` on `target` with the handler given last under `slot`: a
 * view that binds its controls again after patching them in place replaces
 * their handlers and never adds a second one.
 */
export function listenLatest(
  target: EventTarget,
  type: string,
  handler: (event: Event) => void,
  slot = "",
): void {
  let handlers = latest.get(target);
  if (!handlers) {
    handlers = new Map();
    latest.set(target, handlers);
  }
  const key = type + "|" + slot;
  if (!handlers.has(key)) target.addEventListener(type, (e) => handlers.get(key)?.(e));
  handlers.set(key, handler);
}
