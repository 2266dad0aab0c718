// Which games the Home view shows where: the hero's slides, the shelves and
// the coming releases of the calendar.

import { compareNewest, DAY_S, isNewRelease, type NewestFields } from "../components/card-rules";

const HERO_MAX = 5;
const HERO_FALLBACK_DAYS = 31;
const CHIPS_MAX = 3;

export interface HomeGame extends NewestFields {
  slug: string;
  unlocked: boolean;
  requiredTier: number;
  releaseDate?: number | null;
}

/** Up to five fresh games, else up to five updated within 31 days; newest first. */
export function pickHeroGames<G extends HomeGame>(
  games: readonly G[],
  now: number,
): { games: G[]; isFresh: boolean } {
  const fresh = games.filter((g) => isNewRelease(g.releaseDate, now)).sort(compareNewest);
  if (fresh.length) return { games: fresh.slice(0, HERO_MAX), isFresh: true };
  const cutoff = new Date(now - HERO_FALLBACK_DAYS * DAY_S * 1000).toISOString().slice(0, 10);
  const recent = games
    .filter((g) => !!g.updatedAt && g.updatedAt.slice(0, 10) >= cutoff)
    .sort(compareNewest);
  return { games: recent.slice(0, HERO_MAX), isFresh: false };
}

/** "Today", "Yesterday", "5 days ago", "3 weeks ago"; empty without a date. */
export function releasedAgo(releaseDate: number | null | undefined, now: number): string {
  if (!releaseDate) return "";
  const days = Math.floor((now / 1000 - releaseDate) / DAY_S);
  if (days <= 0) return "Today";
  if (days === 1) return "Yesterday";
  if (days < 14) return `${days} days ago`;
  return `${Math.floor(days / 7)} weeks ago`;
}

/** The first three non-empty lines of a change log, without their bullets. */
export function changelogChips(changelog: string | null | undefined): string[] {
  return String(changelog ?? "")
    .split(/\r?\n/)
    .map((line) => line.replace(/^\s*[-•*]\s*/, "").trim())
    .filter((line) => line !== "")
    .slice(0, CHIPS_MAX);
}

export interface Shelf<G> {
  title: string;
  games: G[];
  headClass: string;
  goto: string;
}

/** The game shelves in order, empty ones left out; Coming soon is drawn apart. */
export function gameShelves<G extends HomeGame>(
  games: readonly G[],
  statusOf: (slug: string) => string,
  now: number,
): { before: Shelf<G>[]; after: Shelf<G>[] } {
  const newest = (keep: (g: G) => boolean) => games.filter(keep).sort(compareNewest);
  const byTier = (a: G, b: G) => a.requiredTier - b.requiredTier || compareNewest(a, b);
  const fresh = (g: G) => isNewRelease(g.releaseDate, now);
  const shelf = (title: string, list: G[], headClass = "", goto = "browse") => ({
    title,
    games: list,
    headClass,
    goto,
  });
  const before = [
    shelf("✦ New releases", newest(fresh), "shelf-head--new"),
    shelf(
      "↑ Updates ready",
      newest((g) => statusOf(g.slug) === "update-available" && g.unlocked),
      "",
      "updates",
    ),
    shelf(
      "▶ Installed",
      newest((g) => ["installed", "playing"].includes(statusOf(g.slug))),
    ),
    shelf(
      "🔒 Unlock more — higher tiers",
      games.filter((g) => !g.unlocked).sort(byTier),
    ),
  ];
  const after = [
    shelf(
      "✓ Available content",
      newest((g) => g.unlocked && statusOf(g.slug) === "not-installed" && !fresh(g)),
    ),
  ];
  const filled = (list: Shelf<G>[]) => list.filter((s) => s.games.length > 0);
  return { before: filled(before), after: filled(after) };
}

export interface SoonEntry {
  gameSlug: string;
  secondsUntil: number;
}

/** Future calendar entries, soonest first, one per game. */
export function comingSoon<E extends SoonEntry>(entries: readonly E[]): E[] {
  const seen = new Set<string>();
  return entries
    .filter((e) => e.secondsUntil > 0)
    .sort((a, b) => a.secondsUntil - b.secondsUntil)
    .filter((e) => !seen.has(e.gameSlug) && !!seen.add(e.gameSlug));
}
