// Plays an element's entrance animation again: drop the class, force a layout, add it back.

export function restartAnimation(el: HTMLElement, className: string): void {
  el.classList.remove(className);
  void el.offsetWidth;
  el.classList.add(className);
}
