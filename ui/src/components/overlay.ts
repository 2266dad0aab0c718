// What dialogs and the image viewer share: fade in on the next frame, close on
// Escape, fade out and leave the document 160 ms after closing starts.

const FADE_MS = 160;

export interface Overlay {
  el: HTMLElement;
  close: () => void;
}

export function showOverlay(el: HTMLElement, onClose: () => void = () => {}): Overlay {
  let closed = false;
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") close();
  };
  function close(): void {
    if (closed) return;
    closed = true;
    document.removeEventListener("keydown", onKey);
    el.classList.remove("show");
    window.setTimeout(() => el.remove(), FADE_MS);
    onClose();
  }
  document.body.appendChild(el);
  requestAnimationFrame(() => {
    if (!closed) el.classList.add("show");
  });
  document.addEventListener("keydown", onKey);
  return { el, close };
}

export function elementFrom(markup: string): HTMLElement {
  const holder = document.createElement("div");
  holder.innerHTML = markup;
  return holder.firstElementChild as HTMLElement;
}
