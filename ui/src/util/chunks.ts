// Long lists of cards drawn in chunks: the first ones at once, the next ones
// as the end of the list scrolls near the view or focus reaches its last
// items, so that a list of thousands costs what is on screen. Every item stays
// reachable by scrolling and by keyboard; nothing drawn is taken away.

import { html, type Markup } from "./html";
import { onLeave } from "./nav";

export interface ChunkOptions {
  /** The scrolling box the list moves in (null: the viewport). */
  root: Element | null;
  /** Items drawn at once; a redraw passes the number drawn before. */
  initial: number;
  /** Items added each time the end comes near. */
  chunk: number;
  /** Called with the list after items were added (their pictures, say). */
  added?: (list: HTMLElement) => void;
}

export interface Chunks {
  drawn: () => number;
  stop: () => void;
}

const NEAR = "800px";

/** Markup of the first items and of the end marker, for the list element. */
export function firstChunkHtml(count: number, initial: number, itemHtml: (i: number) => Markup): Markup {
  const first = Math.min(count, initial);
  const items: Markup[] = [];
  for (let i = 0; i < first; i++) items.push(itemHtml(i));
  return html`${items}${first < count ? html`<span class="chunk-end" aria-hidden="true"></span>` : ""}`;
}

/**
 * Keeps drawing the items of `list` (whose first chunk came from
 * firstChunkHtml) until all `count` are in; answers how many are drawn now.
 * The items' markup is made when they are added, so it shows the state of
 * that moment. `stop` ends the drawing (a redraw replacing the list calls it).
 */
export function continueChunks(
  list: HTMLElement,
  count: number,
  itemHtml: (i: number) => Markup,
  opts: ChunkOptions,
): Chunks {
  let drawn = Math.min(count, opts.initial);
  const end = list.querySelector<HTMLElement>(":scope > .chunk-end");
  if (!end || drawn >= count) return { drawn: () => drawn, stop: () => {} };

  const more = () => {
    if (drawn >= count) return;
    const upto = Math.min(count, drawn + opts.chunk);
    const items: Markup[] = [];
    for (let i = drawn; i < upto; i++) items.push(itemHtml(i));
    end.insertAdjacentHTML("beforebegin", html`${items}`.text);
    drawn = upto;
    opts.added?.(list);
    if (drawn >= count) stop();
    else {
      // Seen again at once if the end is still near.
      observer.unobserve(end);
      observer.observe(end);
    }
  };
  const observer = new IntersectionObserver(
    (entries) => {
      if (entries.some((e) => e.isIntersecting)) more();
    },
    { root: opts.root, rootMargin: NEAR },
  );
  // Focus on one of the last items draws the next ones before it moves on.
  const onFocus = (e: FocusEvent) => {
    let item = e.target instanceof Element ? e.target : null;
    while (item && item.parentElement !== list) item = item.parentElement;
    const at = item ? Array.prototype.indexOf.call(list.children, item) : -1;
    if (at >= 0 && at >= drawn - Math.ceil(opts.chunk / 2)) more();
  };
  const stop = () => {
    observer.disconnect();
    list.removeEventListener("focusin", onFocus);
    end.remove();
  };
  observer.observe(end);
  list.addEventListener("focusin", onFocus);
  onLeave(stop);
  return { drawn: () => drawn, stop };
}
