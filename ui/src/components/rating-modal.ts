// The rating dialog: stars, perspective and an optional review text, posted
// with submit_review; a failure stays in the dialog's status line.

import { submitReview } from "../bridge";
import { html } from "../util/html";
import { bindEmotePicker } from "./emotes";
import { bindStarInput, ratingLabel, starInputHtml } from "./stars";

export const PERSPECTIVES = ["All Perspectives", "Mystery Perspective"] as const;

export interface ExistingReview {
  rating: number;
  reviewText: string;
  perspective: string;
}

export interface RatingModalOptions {
  title: string;
  displayVersion: string;
  slug: string;
  version: string;
  banner?: string;
  existing?: ExistingReview | null;
  dismissLabel?: string;
  onSaved?: () => void;
  onDismiss?: () => void;
}

const CLOSE_MS = 160;

export function openRatingModal(opts: RatingModalOptions): void {
  const existing = opts.existing ?? null;
  const rating = existing?.rating ?? 0;
  const hint = existing && rating ? ratingLabel(Math.round(rating)) : "Tap a star to rate";
  const perspectives = PERSPECTIVES.map(
    (p) => html`<option value="${p}"${existing?.perspective === p ? html` selected` : ""}>${p}</option>`,
  );
  const overlay = document.createElement("div");
  overlay.className = "modal-overlay rate-overlay";
  overlay.innerHTML = html`<div class="rate-modal" role="dialog" aria-modal="true"><div class="rate-hero"><span class="rate-vchip">${opts.displayVersion}</span><div class="rate-hero-in"><h3>${opts.title}</h3><div class="rate-hero-sub">How was it? Your review appears on the site.</div></div></div><div class="rate-body"><div class="rate-stars">${starInputHtml(rating)}<div class="rate-hint">${hint}</div></div><label class="rate-field"><span>Perspective</span><select id="rate-persp" class="rate-persp">${perspectives}</select></label><div class="rate-field"><span>Review · optional</span><div class="rate-ta"><textarea id="rate-text" class="rate-text" placeholder="Share your thoughts…">${existing?.reviewText ?? ""}</textarea><button type="button" class="rate-emote">😀 Emotes</button></div></div></div><div class="rate-foot">${existing ? html`<button type="button" class="rate-remove">Remove rating</button>` : ""}<span class="rate-status"></span><button type="button" class="rate-dismiss btn-ghost btn-sm">${opts.dismissLabel ?? "Not now"}</button><button type="button" class="rate-save btn-primary btn-sm">Save</button></div></div>`.text;
  if (opts.banner) {
    const hero = overlay.querySelector<HTMLElement>(".rate-hero")!;
    hero.style.backgroundImage = `url("${CSS.escape(opts.banner)}")`;
    hero.style.backgroundSize = "cover";
    hero.style.backgroundPosition = "center";
  }
  document.body.appendChild(overlay);
  requestAnimationFrame(() => overlay.classList.add("show"));

  const q = <T extends Element>(sel: string) => overlay.querySelector<T>(sel)!;
  const status = q<HTMLElement>(".rate-status");
  const hintEl = q<HTMLElement>(".rate-hint");
  const area = q<HTMLTextAreaElement>("#rate-text");
  bindStarInput(overlay, (n) => {
    hintEl.textContent = ratingLabel(n);
  });
  bindEmotePicker(q<HTMLElement>(".rate-emote"), area);

  let closed = false;
  const close = (saved: boolean) => {
    if (closed) return;
    closed = true;
    overlay.classList.remove("show");
    document.removeEventListener("keydown", onKey);
    window.setTimeout(() => overlay.remove(), CLOSE_MS);
    if (!saved) opts.onDismiss?.();
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") close(false);
  };
  document.addEventListener("keydown", onKey);
  overlay.addEventListener("click", (e) => {
    if (e.target === overlay) close(false);
  });
  q(".rate-dismiss").addEventListener("click", () => close(false));

  const submit = async (p: number) => {
    status.textContent = p === 0 ? "Removing…" : "Saving…";
    try {
      await submitReview({
        slug: opts.slug,
        version: opts.version,
        rating: p,
        reviewText: area.value,
        perspective: q<HTMLSelectElement>("#rate-persp").value || "All Perspectives",
      });
    } catch (err) {
      status.textContent = String(err);
      return;
    }
    opts.onSaved?.();
    close(true);
  };
  q(".rate-save").addEventListener("click", () => {
    const value = Number(q<HTMLElement>(".star-input").dataset.value);
    if (!(value >= 1)) {
      status.textContent = "Pick a star rating first.";
      return;
    }
    void submit(value);
  });
  overlay.querySelector(".rate-remove")?.addEventListener("click", () => void submit(0));
}
