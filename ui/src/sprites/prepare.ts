// The sprite lookup run each time the Sprites tab opens: which installed games
// have a usable manifest, which one is shown, and which of its characters
// this install can show.

import { spriteManifestGet, spritePublishedGet, spriteUrl } from "../bridge";
import { spriteGameSlug } from "../settings";
import { store } from "../store/store";
import type { Game } from "../types";
import { currentGeneration, isCurrentGeneration } from "../util/nav";
import type { SpriteManifest } from "./types";

/** The published manifest text for the OS family, else the local one, else null. Never fails. */
export async function fetchSpriteManifest(slug: string, osFamily: string): Promise<string | null> {
  const published = await spritePublishedGet(slug, osFamily).catch(() => null);
  if (published !== null) return published;
  return spriteManifestGet(slug).catch(() => null);
}

type Validate = (typeof import("./manifest"))["validateManifest"];

async function usableManifest(
  slug: string,
  osFamily: string,
  validate: Validate,
): Promise<SpriteManifest | null> {
  const text = await fetchSpriteManifest(slug, osFamily);
  if (text === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  const result = validate(value);
  return result.ok ? result.manifest : null;
}

/** The shown game's manifest, fetched once more and cut to what this install holds. */
async function manifestToShow(
  slug: string,
  osFamily: string,
  validate: Validate,
): Promise<SpriteManifest | null> {
  const manifest = await usableManifest(slug, osFamily, validate);
  if (!manifest) return null;
  const { filterAvailable } = await import("./available");
  const prefix = manifest.assets.prefix;
  const probe = async (path: string) => (await fetch(spriteUrl(slug, prefix, path))).ok;
  const filtered = await filterAvailable(manifest, probe);
  if (filtered.dropped.length > 0)
    console.info(`sprites: ${slug} — not in this install: ${filtered.dropped.join(", ")}`);
  return filtered.manifest;
}

/** The Sprites view, handed in by the shell: its loading state, its picker, its page. */
export interface SpritesView {
  loading(ma: HTMLElement): void;
  offer(ma: HTMLElement, games: Game[], slug: string): void;
  show(ma: HTMLElement, manifest: SpriteManifest | null, games: Game[], slug: string): void;
}

/**
 * Opens the Sprites view in `ma` at once, in its loading state, and fills it as
 * the lookups answer: the shown game as soon as it is known, the picker's
 * other games one by one after it. Stops when the member has moved on.
 */
export async function prepareSpritesTab(
  ma: HTMLElement,
  games: Game[],
  osFamily: string,
  view: SpritesView,
): Promise<void> {
  view.loading(ma);
  let generation = currentGeneration();
  const current = () => isCurrentGeneration(generation);
  let shown = "";
  try {
    const { validateManifest } = await import("./manifest");
    if (!current()) return;
    const candidates = games.filter((g) => store.get(g.slug).installedVersion);
    const remembered = spriteGameSlug();
    const offered: Game[] = [];
    for (const [i, game] of candidates.entries()) {
      const manifest = await usableManifest(game.slug, osFamily, validateManifest);
      if (!current()) return;
      const usable = !!manifest && manifest.characters.length > 0;
      if (usable) offered.push(game);
      if (shown) {
        if (usable) view.offer(ma, offered, shown);
        continue;
      }
      // The remembered game is the one shown when it has sprites; until it answered, none is.
      const waiting = candidates.slice(i + 1).some((g) => g.slug === remembered);
      const pick = offered.some((g) => g.slug === remembered)
        ? remembered
        : waiting
          ? ""
          : (offered[0]?.slug ?? "");
      if (!pick) continue;
      const toShow = await manifestToShow(pick, osFamily, validateManifest);
      if (!current()) return;
      shown = pick;
      view.show(ma, toShow, offered, shown);
      generation = currentGeneration();
    }
    if (!shown) view.show(ma, null, offered, "");
  } catch (err) {
    console.warn("sprites: lookup failed", err);
    if (current() && !shown) view.show(ma, null, games, "");
  }
}
