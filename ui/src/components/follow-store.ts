// How a view follows the store while it is shown: a redraw after every change,
// keeping the focus and the scroll place, progress repainted in place between
// them, both ended when the view is left. A change that comes while the member
// presses a control or has a menu open is drawn once they let go.

import { store } from "../store/store";
import { keepFocus } from "../util/focus";
import { watchHolds, whenReleased } from "../util/hold";
import { onLeave } from "../util/nav";
import { progressPainter } from "./game-card";

export interface Following {
  /** Draws the view again. */
  redraw: () => void;
  /** The games whose progress repaints in place: every game by default, none with false. */
  progressOf?: ((slug: string) => boolean) | false;
}

/**
 * Wires the view drawn in `ma` to the store until it is left. The redraw runs
 * once after the current task for any number of changes during it: a change
 * that notifies twice draws once.
 */
export function followStore(ma: HTMLElement, following: Following): void {
  const { redraw, progressOf } = following;
  watchHolds();
  let queued = false;
  let left = false;
  let dropWait = () => {};
  const draw = () => {
    queued = false;
    if (!left) keepFocus(ma, redraw);
  };
  const unsubscribe = store.subscribe(() => {
    if (queued) return;
    queued = true;
    queueMicrotask(() => {
      if (!left) dropWait = whenReleased(draw);
    });
  });
  onLeave(() => {
    left = true;
    dropWait();
    unsubscribe();
  });
  if (progressOf === false) return;
  const paint = progressPainter(ma);
  onLeave(store.onProgress(progressOf ? (slug) => progressOf(slug) && paint(slug) : paint));
}
