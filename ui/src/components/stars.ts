// Star graphics of ratings: a read-only row (halves shown) and a five-button input.

import { html, setMarkup, trusted, type Markup } from "../util/html";

const STAR_PATH =
  "M12 2l2.9 6.26 6.85.62-5.16 4.57 1.5 6.72L12 17.3 5.91 20.77l1.5-6.72L2.25 9.48l6.85-.62z";
const FILLED = "#e7b44c";
const EMPTY = "#3f3a55";
const HALF = "url(#zrk-half)";

const LABELS = ["", "Hated it", "Meh", "Good", "Great", "Loved it"];

/** The word for a whole-star rating; empty for anything but 1 to 5. */
export function ratingLabel(n: number): string {
  return Number.isInteger(n) && n >= 1 && n <= 5 ? LABELS[n] : "";
}

function star(fill: string): Markup {
  return html`<svg class="st" viewBox="0 0 24 24" aria-hidden="true"><path fill="${fill}" d="${trusted(STAR_PATH)}"/></svg>`;
}

export const filledStarHtml = () => star(FILLED);

/** A missing or non-numeric value counts as 0. */
function numberOf(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

export function starRowHtml(value: unknown): Markup {
  const v = numberOf(value);
  const r = Math.round(v * 2) / 2;
  const stars = [1, 2, 3, 4, 5].map((n) => star(r >= n ? FILLED : r >= n - 0.5 ? HALF : EMPTY));
  return html`<span class="stars" role="img" aria-label="${v.toFixed(1)} out of 5">${stars}</span>`;
}

export function starInputHtml(value: unknown): Markup {
  const v = Math.min(5, Math.max(0, Math.round(numberOf(value))));
  const buttons = [1, 2, 3, 4, 5].map(
    (n) =>
      html`<button type="button" class="star-btn" data-star="${n}" aria-label="${n} star${n > 1 ? "s" : ""}">${star(n <= v ? FILLED : EMPTY)}</button>`,
  );
  return html`<span class="star-input" data-value="${v}">${buttons}</span>`;
}

// Only the fills change: replacing the shapes would take the node under the
// pointer away, and WebKit then loses the press that follows.
function paint(input: HTMLElement, upTo: number): void {
  input.querySelectorAll<HTMLElement>(".star-btn").forEach((btn) => {
    const fill = Number(btn.dataset.star) <= upTo ? FILLED : EMPTY;
    const path = btn.querySelector("path");
    if (path && path.getAttribute("fill") !== fill) path.setAttribute("fill", fill);
  });
}

/** Preview on pointing, restore on leaving, set and report on a click. */
export function bindStarInput(root: ParentNode, onPick: (n: number) => void): void {
  const input = root.querySelector<HTMLElement>(".star-input");
  if (!input) return;
  input.querySelectorAll<HTMLElement>(".star-btn").forEach((btn) => {
    const n = Number(btn.dataset.star);
    btn.addEventListener("mouseenter", () => paint(input, n));
    btn.addEventListener("click", () => {
      input.dataset.value = String(n);
      paint(input, n);
      onPick(n);
    });
  });
  input.addEventListener("mouseleave", () => paint(input, Number(input.dataset.value) || 0));
}

/** The half-star gradient, once per document. */
export function ensureHalfStarGradient(): void {
  if (document.getElementById("zrk-half")) return;
  const holder = document.createElement("div");
  setMarkup(holder, html`<svg width="0" height="0" style="position:absolute" aria-hidden="true"><defs><linearGradient id="zrk-half" x1="0" x2="1" y1="0" y2="0"><stop offset="50%" stop-color="${FILLED}"/><stop offset="50%" stop-color="${EMPTY}"/></linearGradient></defs></svg>`);
  document.body.appendChild(holder.firstElementChild!);
}
