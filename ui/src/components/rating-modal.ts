// The rating dialog: stars, perspective and an optional review text, posted
// through the store, which reads the game's reviews back for every view; a
// failure stays in the dialog's status line.

import { store } from "../store/store";
import { setBackgroundImage } from "../util/dom";
import { errorText } from "../util/errors";
import { html } from "../util/html";
import { bindEmotePicker } from "./emotes";
import { elementFrom, headingId, showOverlay } from "./overlay";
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

export function openRatingModal(opts: RatingModalOptions): void {
  const existing = opts.existing ?? null;
  const rating = existing?.rating ?? 0;
  const hint = existing && rating ? ratingLabel(Math.round(rating)) : "Tap a star to rate";
  const perspectives = PERSPECTIVES.map(
    (p) => html`<option value="${p}"${existing?.perspective === p ? html` selected` : ""}>${p}</option>`,
  );
  const named = headingId();
  const overlay = elementFrom(
    html`<div class="modal-overlay rate-overlay"><div class="rate-modal" role="dialog" aria-modal="true" aria-labelledby="${named}"><div class="rate-hero"><span class="rate-vchip">${opts.displayVersion}</span><div class="rate-hero-in"><h3 id="${named}">${opts.title}</h3><div class="rate-hero-sub">How was it? Your review appears on the site.</div></div></div><div class="rate-body"><div class="rate-stars">${starInputHtml(rating)}<div class="rate-hint">${hint}</div></div><label class="rate-field"><span>Perspective</span><select id="rate-persp" class="rate-persp">${perspectives}</select></label><div class="rate-field"><span>Review · optional</span><div class="rate-ta"><textarea id="rate-text" class="rate-text" placeholder="Share your thoughts…">${existing?.reviewText ?? ""}</textarea><button type="button" class="rate-emote">😀 Emotes</button></div></div></div><div class="rate-foot">${existing ? html`<button type="button" class="rate-remove">Remove rating</button>` : ""}<span class="rate-status"></span><button type="button" class="rate-dismiss btn-ghost btn-sm">${opts.dismissLabel ?? "Not now"}</button><button type="button" class="rate-save btn-primary btn-sm">Save</button></div></div></div>`,
  );
  if (opts.banner) {
    const hero = overlay.querySelector<HTMLElement>(".rate-hero")!;
    setBackgroundImage(hero, opts.banner);
    hero.style.backgroundSize = "cover";
    hero.style.backgroundPosition = "center";
  }
  let saved = false;
  const { close } = showOverlay(overlay, () => {
    if (!saved) opts.onDismiss?.();
  });

  const q = <T extends Element>(sel: string) => overlay.querySelector<T>(sel)!;
  const status = q<HTMLElement>(".rate-status");
  // The status line reads as progress, a warning or an error.
  const say = (text: string, look: "" | "warn" | "error" = "") => {
    status.textContent = text;
    status.classList.toggle("rate-status-warn", look === "warn");
    status.classList.toggle("rate-status-error", look === "error");
  };
  const hintEl = q<HTMLElement>(".rate-hint");
  const area = q<HTMLTextAreaElement>("#rate-text");
  bindStarInput(overlay, (n) => {
    hintEl.textContent = ratingLabel(n);
  });
  bindEmotePicker(q<HTMLElement>(".rate-emote"), area);

  overlay.addEventListener("click", (e) => {
    if (e.target === overlay) close();
  });
  q(".rate-dismiss").addEventListener("click", close);

  // One request at a time: a second Save while one is pending would post the review twice.
  const senders = overlay.querySelectorAll<HTMLButtonElement>(".rate-save, .rate-remove");
  const submit = async (p: number) => {
    say(p === 0 ? "Removing…" : "Saving…");
    senders.forEach((b) => (b.disabled = true));
    try {
      await store.saveReview({
        slug: opts.slug,
        version: opts.version,
        rating: p,
        reviewText: area.value,
        perspective: q<HTMLSelectElement>("#rate-persp").value || "All Perspectives",
      });
    } catch (err) {
      say(errorText(err), "error");
      senders.forEach((b) => (b.disabled = false));
      return;
    }
    saved = true;
    opts.onSaved?.();
    close();
  };
  q(".rate-save").addEventListener("click", () => {
    const value = Number(q<HTMLElement>(".star-input").dataset.value);
    if (!(value >= 1)) {
      say("Pick a star rating first.", "warn");
      return;
    }
    void submit(value);
  });
  overlay.querySelector(".rate-remove")?.addEventListener("click", () => void submit(0));
}
