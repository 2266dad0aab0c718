// A catalogue names each game once: of two records with one slug the first is
// the game, so every card and page of that slug opens the same record.

import type { Game } from "../types";

/** The list without later records of a slug; the very list when it has none. */
export function firstPerSlug(games: Game[]): Game[] {
  const seen = new Set<string>();
  const kept = games.filter((g) => !seen.has(g.slug) && seen.add(g.slug));
  return kept.length === games.length ? games : kept;
}
