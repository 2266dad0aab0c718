// The reviews section of a game's page: summary, distribution, filters and the
// written reviews, with the button that opens the rating dialog.

import type { Game, LauncherReviews } from "../types";
import { listenLatest } from "../util/dom";
import { html, type Markup } from "../util/html";
import { formatDate } from "../util/text";
import { openRatingModal } from "./rating-modal";
import { reviewTextHtml } from "./review-text";
import { ensureHalfStarGradient, filledStarHtml, starRowHtml } from "./stars";

export interface ReviewItem {
  author: string;
  rating: number;
  reviewText: string;
  gameVersion: string;
  perspective: string;
  createdAt: number;
}

export interface MyReview {
  version: string;
  displayVersion: string;
  rating: number;
  reviewText: string;
  perspective: string;
}

export interface Reviews {
  summary: { avg: number; ratingCount: number; reviewCount?: number };
  reviews: ReviewItem[];
  mine: MyReview[];
  distribution: number[];
}

export interface ReviewFilter {
  version: string;
  perspective: string;
}

export const newReviewFilter = (): ReviewFilter => ({ version: "all", perspective: "all" });

const text = (v: unknown) => (typeof v === "string" ? v : "");
const plural = (n: number, word: string) => n + " " + word + (n === 1 ? "" : "s");

/** The version a rating is for: the installed one when there is one, else the catalogue's. */
export function versionToRate(game: Game, installedVersion: string): string {
  return installedVersion.trim() ? installedVersion : text(game.version);
}

export function myReviewOf(reviews: Reviews, version: string): MyReview | undefined {
  return (reviews.mine ?? []).find((m) => m.version === version);
}

/** Whole per cent, halves upwards. */
const percent = (n: number, total: number) => Math.round((n / total) * 100);

function summaryHtml(r: Reviews): Markup {
  const s = r.summary ?? { avg: 0, ratingCount: 0 };
  if (!s.ratingCount) return html`<p class="muted ov-empty">No ratings yet — be the first.</p>`;
  const counts = [1, 2, 3, 4, 5].map((k) => Number(r.distribution?.[k - 1]) || 0);
  const total = counts.reduce((a, b) => a + b, 0) || 1;
  const rows = [5, 4, 3, 2, 1].map(
    (k) =>
      html`<div class="distrow"><span class="k">${k}</span>${filledStarHtml()}<span class="bar"><span style="width:${percent(counts[k - 1], total)}%"></span></span><span class="n">${counts[k - 1]}</span></div>`,
  );
  return html`<div class="ov"><div class="ov-score"><div class="ov-num">${Number(s.avg).toFixed(1)}<span class="of">/5</span></div>${starRowHtml(s.avg)}<div class="ov-count">${plural(s.ratingCount, "rating")}</div></div><div class="ov-dist">${rows}</div></div>`;
}

/** Trimmed, non-empty values in order of first appearance, with their counts. */
function distinct(values: string[]): Array<[string, number]> {
  const counts = new Map<string, number>();
  for (const raw of values) {
    const v = raw.trim();
    if (v) counts.set(v, (counts.get(v) ?? 0) + 1);
  }
  return [...counts];
}

function selectHtml(id: string, name: string, first: string, values: string[], current: string): Markup {
  const options = distinct(values).map(
    ([v, n]) => html`<option value="${v}"${v === current ? html` selected` : ""}>${v} (${n})</option>`,
  );
  return html`<select id="${id}" class="${id}" aria-label="${name}"><option value="all"${current === "all" ? html` selected` : ""}>${first}</option>${options}</select>`;
}

export function passesFilter(review: ReviewItem, filter: ReviewFilter): boolean {
  return (
    (filter.version === "all" || filter.version === text(review.gameVersion)) &&
    (filter.perspective === "all" || filter.perspective === text(review.perspective))
  );
}

function reviewHtml(r: ReviewItem): Markup {
  const author = text(r.author);
  const initial = author ? author[0].toUpperCase() : "?";
  const perspective = text(r.perspective);
  return html`<div class="rev"><div class="av">${initial}</div><div class="rev-body"><div class="rev-l1"><span class="rev-name">${author}</span>${starRowHtml(r.rating)}</div><div class="rev-meta">${text(r.gameVersion)}${perspective ? html`<span class="dot">·</span>${perspective}` : ""}<span class="dot">·</span>${formatDate(r.createdAt)}</div><p class="rev-text">${reviewTextHtml(r.reviewText)}</p></div></div>`;
}

export function reviewsSectionHtml(
  data: LauncherReviews | null | undefined,
  game: Game,
  filter: ReviewFilter,
  installedVersion: string,
  failure?: string,
): Markup {
  if (!data) {
    const body =
      failure !== undefined
        ? html`<p class="muted rev-failed" role="status">Couldn't load the reviews${failure ? ": " + failure : "."}</p><button type="button" class="btn-ghost btn-sm rev-retry">Try again</button>`
        : html`<p class="muted">Loading reviews…</p>`;
    return html`<section class="detail-reviews"><h2 class="rev-h">Reviews</h2>${body}</section>`;
  }
  const r = data as unknown as Reviews;
  const items = r.reviews ?? [];
  const mine = myReviewOf(r, versionToRate(game, installedVersion));
  const rateLabel = mine ? html`${filledStarHtml()}Edit your review` : html`Rate this game`;
  const filters = items.length
    ? html`<div class="rev-filt">${selectHtml("rev-fver", "Version", "All versions", items.map((i) => text(i.gameVersion)), filter.version)}${selectHtml("rev-fpersp", "Perspective", "All perspectives", items.map((i) => text(i.perspective)), filter.perspective)}</div>`
    : "";
  const shown = items.filter((i) => passesFilter(i, filter));
  const list = shown.length
    ? shown.map(reviewHtml)
    : html`<p class="muted">No written reviews${items.length ? " match these filters" : " yet"}.</p>`;
  return html`<section class="detail-reviews"><div class="rev-top"><h2 class="rev-h">Reviews</h2><button type="button" class="rev-rate">${rateLabel}</button></div>${summaryHtml(r)}<div class="rev-bar"><h3 class="rev-count">${plural(items.length, "review")}</h3>${filters}</div><div class="rev-list">${list}</div></section>`;
}

/** What the rating dialog shows as the version being rated. */
function displayVersionFor(game: Game, version: string, mine: MyReview | undefined): string {
  if (mine && text(mine.displayVersion)) return mine.displayVersion;
  if (version === text(game.version)) return text(game.displayVersion) || text(game.version);
  return version;
}

export function bindReviewsSection(
  root: ParentNode,
  game: Game,
  data: LauncherReviews | null | undefined,
  filter: ReviewFilter,
  redraw: () => void,
  installedVersion: string,
): void {
  ensureHalfStarGradient();
  if (!data) return;
  const r = data as unknown as Reviews;
  const version = versionToRate(game, installedVersion);
  const mine = myReviewOf(r, version);
  const rate = root.querySelector(".rev-rate");
  if (rate)
    listenLatest(rate, "click", () =>
    openRatingModal({
      title: text(game.title),
      displayVersion: displayVersionFor(game, version, mine),
      slug: text(game.slug),
      version,
      banner: text(game.banner) || text(game.cover),
      existing: mine,
      dismissLabel: "Cancel",
    }),
  );
  const bindSelect = (id: string, key: keyof ReviewFilter) => {
    const select = root.querySelector<HTMLSelectElement>("#" + id);
    if (!select) return;
    listenLatest(select, "change", () => {
      filter[key] = select.value;
      redraw();
    });
  };
  bindSelect("rev-fver", "version");
  bindSelect("rev-fpersp", "perspective");
}
