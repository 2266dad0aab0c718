// The filter record of the Library and Browse views, and how it narrows,
// orders and groups a list of games. A record lives for one visit of a view.

import { compareNewest, isNewRelease, type NewestFields } from "../components/card-rules";
import { listenLatest } from "../util/dom";
import { html, type Markup } from "../util/html";
import { priceLabel } from "../util/text";

export interface Filters {
  status: string;
  tier: string;
  ntr: string;
  sort: string;
}

export interface FilterGame extends NewestFields {
  completed?: boolean;
  requiredTier: number;
  isNtr?: boolean;
  ntrLevel?: number;
  rating?: { avg: number; ratingCount: number } | null;
  releaseDate?: number | null;
}

export function defaultFilters(): Filters {
  return { status: "all", tier: "all", ntr: "all", sort: "newest" };
}

const isNtrGame = (g: FilterGame) => !!g.isNtr && (g.ntrLevel ?? 0) > 0;

function score(g: FilterGame): number {
  return g.rating && g.rating.ratingCount ? g.rating.avg : -1;
}

const ORDERS: Record<string, (a: FilterGame, b: FilterGame) => number> = {
  rated: (a, b) =>
    score(b) - score(a) ||
    (b.rating?.ratingCount ?? 0) - (a.rating?.ratingCount ?? 0) ||
    compareNewest(a, b),
  release: (a, b) => (b.releaseDate ?? 0) - (a.releaseDate ?? 0) || compareNewest(a, b),
};

/** A new list: filtered by status, tier and NTR level, then sorted (stable). */
export function applyFilters<G extends FilterGame>(games: readonly G[], f: Filters): G[] {
  let out = [...games];
  if (f.status === "dev") out = out.filter((g) => !g.completed);
  if (f.status === "done") out = out.filter((g) => !!g.completed);
  if (f.tier !== "all") out = out.filter((g) => String(g.requiredTier) === f.tier);
  if (f.ntr === "none") out = out.filter((g) => !g.isNtr || g.ntrLevel === 0);
  else if (f.ntr !== "all") out = out.filter((g) => !!g.isNtr && g.ntrLevel === Number(f.ntr));
  return out.sort(ORDERS[f.sort] ?? compareNewest);
}

export interface GridGroup<G> {
  heading: string;
  headingClass: string;
  games: G[];
}

/**
 * Browse's groups of the shown games, order kept; empty groups left out. A single
 * group with an empty heading is the plain grid of a status filter without fresh games.
 */
export function browseGroups<G extends FilterGame>(
  shown: readonly G[],
  status: string,
  now: number,
): GridGroup<G>[] {
  const fresh = shown.filter((g) => isNewRelease(g.releaseDate, now));
  const rest = shown.filter((g) => !isNewRelease(g.releaseDate, now));
  const group = (heading: string, games: G[], headingClass = "") => ({
    heading,
    headingClass,
    games,
  });
  const newReleases = group("✦ New releases", fresh, "grid-heading--new");
  let groups: GridGroup<G>[];
  if (status === "all") {
    groups = [
      newReleases,
      group("In Development", rest.filter((g) => isNtrGame(g) && !g.completed)),
      group("Completed", rest.filter((g) => isNtrGame(g) && !!g.completed)),
      group("Non-NTR", rest.filter((g) => !isNtrGame(g))),
    ];
  } else if (fresh.length) {
    groups = [newReleases, group("Everything else", rest)];
  } else {
    groups = [group("", [...shown])];
  }
  return groups.filter((g) => g.games.length > 0);
}

type Choice = [value: string, text: string];

const STATUS_CHOICES: Choice[] = [
  ["all", "All"],
  ["dev", "In Development"],
  ["done", "Completed"],
];
const NTR_CHOICES: Choice[] = [
  ["all", "All"],
  ["none", "None"],
  ["1", "🔥"],
  ["2", "🔥🔥"],
  ["3", "🔥🔥🔥"],
];
const SORT_CHOICES: Choice[] = [
  ["newest", "Newest"],
  ["rated", "Best rated"],
  ["release", "Release date"],
];

function selectHtml(label: string, id: string, choices: Choice[], current: string): Markup {
  const options = choices.map(
    ([value, text]) =>
      html`<option value="${value}"${value === current ? html` selected` : ""}>${text}</option>`,
  );
  return html`<label class="filter">${label}<select id="${id}">${options}</select></label>`;
}

/** The bar of four selects; the tier choice offers the tiers of `games`. */
export function filterBarHtml(games: readonly { requiredTier: number }[], f: Filters): Markup {
  const tiers = [...new Set(games.map((g) => g.requiredTier))].sort((a, b) => a - b);
  const tierChoices: Choice[] = [["all", "All"], ...tiers.map((t): Choice => [String(t), priceLabel(t)])];
  return html`<div class="filter-bar">${selectHtml("Status", "f-status", STATUS_CHOICES, f.status)}${selectHtml(
    "Tier",
    "f-tier",
    tierChoices,
    f.tier,
  )}${selectHtml("NTR level", "f-ntr", NTR_CHOICES, f.ntr)}${selectHtml("Sort", "f-sort", SORT_CHOICES, f.sort)}</div>`;
}

const SELECTS: Array<[id: string, key: keyof Filters]> = [
  ["f-status", "status"],
  ["f-tier", "tier"],
  ["f-ntr", "ntr"],
  ["f-sort", "sort"],
];

/** Each select's change stores its value in the record, then calls `changed`. */
export function bindFilters(root: ParentNode, f: Filters, changed: () => void): void {
  for (const [id, key] of SELECTS) {
    const select = root.querySelector<HTMLSelectElement>("#" + id);
    if (select) listenLatest(select, "change", () => {
      f[key] = select.value;
      changed();
    });
  }
}
