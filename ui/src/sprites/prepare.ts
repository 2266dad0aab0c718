// The sprite lookup run each time the Sprites tab opens: which installed games
// have a usable manifest, which one is shown, and which of its characters
// this install can show.

import { spriteManifestGet, spritePublishedGet, spriteUrl } from "../bridge";
import { spriteGameSlug } from "../settings";
import { store } from "../store/store";
import type { Game } from "../types";
import { currentGeneration, isCurrentGeneration } from "../util/nav";
import { renderSpritesView } from "../views/sprites";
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

async function lookUp(
  games: Game[],
  osFamily: string,
): Promise<{ manifest: SpriteManifest | null; offered: Game[]; slug: string }> {
  const { validateManifest } = await import("./manifest");
  const offered: Game[] = [];
  for (const game of games) {
    if (!store.get(game.slug).installedVersion) continue;
    const manifest = await usableManifest(game.slug, osFamily, validateManifest);
    if (manifest && manifest.characters.length > 0) offered.push(game);
  }
  const remembered = spriteGameSlug();
  const slug = offered.some((g) => g.slug === remembered) ? remembered : (offered[0]?.slug ?? "");
  if (!slug) return { manifest: null, offered, slug };

  let manifest = await usableManifest(slug, osFamily, validateManifest);
  if (manifest) {
    const { filterAvailable } = await import("./available");
    const prefix = manifest.assets.prefix;
    const probe = async (path: string) => (await fetch(spriteUrl(slug, prefix, path))).ok;
    const filtered = await filterAvailable(manifest, probe);
    if (filtered.dropped.length > 0)
      console.info(`sprites: ${slug} — not in this install: ${filtered.dropped.join(", ")}`);
    manifest = filtered.manifest;
  }
  return { manifest, offered, slug };
}

/** Finds what to show, then opens the Sprites view in `ma` unless the member has moved on. */
export async function prepareSpritesTab(
  ma: HTMLElement,
  games: Game[],
  osFamily: string,
): Promise<void> {
  const generation = currentGeneration();
  let found: { manifest: SpriteManifest | null; offered: Game[]; slug: string };
  try {
    found = await lookUp(games, osFamily);
  } catch (err) {
    console.warn("sprites: lookup failed", err);
    found = { manifest: null, offered: games, slug: "" };
  }
  if (isCurrentGeneration(generation)) renderSpritesView(ma, found.manifest, found.offered, found.slug);
}
