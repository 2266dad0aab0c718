// Whether the member is in this window. Where no graphics processor draws the
// window, every frame of an animation is painted on the processor, taking it
// from the game the member plays: so what runs for ever rests while the
// keyboard focus is in another window, and goes on when it comes back.

/** Calls `changed` each time the window gains or loses the focus; answers the clean-up. */
export function watchWindowFocus(changed: (focused: boolean) => void): () => void {
  const gained = () => changed(true);
  const lost = () => changed(false);
  window.addEventListener("focus", gained);
  window.addEventListener("blur", lost);
  return () => {
    window.removeEventListener("focus", gained);
    window.removeEventListener("blur", lost);
  };
}

/**
 * For the life of the page: the root element carries "window-away" while the
 * window lacks the focus, which pauses the stylesheet's endless animations.
 */
export function pauseEndlessAnimationsWhileAway(): void {
  const mark = (focused: boolean) =>
    document.documentElement.classList.toggle("window-away", !focused);
  mark(document.hasFocus());
  watchWindowFocus(mark);
}
