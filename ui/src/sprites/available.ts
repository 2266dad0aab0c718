// Which characters of a manifest this install can show: each one's key asset
// must be there. Loaded on demand once a manifest has passed validation.

import type { SpriteCharacter, SpriteManifest } from "./types";

/** The one file whose presence decides whether the character can be shown, or null. */
export function keyAsset(character: SpriteCharacter): string | null {
  const field = character.kind === "live2d" ? "model" : "image";
  for (const axis of character.axes)
    for (const option of axis.options) if (option[field]) return option[field];
  if (character.kind === "composite")
    for (const expression of character.expressions) if (expression.image) return expression.image;
  return null;
}

/** Answers true when the file at a manifest path can be fetched. */
export type Probe = (path: string) => Promise<boolean>;

async function available(character: SpriteCharacter, probe: Probe): Promise<boolean> {
  const key = keyAsset(character);
  if (key === null) return true;
  try {
    return (await probe(key)) === true;
  } catch {
    return false;
  }
}

/** The manifest without the characters whose key asset is missing; all missing keeps it whole. */
export async function filterAvailable(
  manifest: SpriteManifest,
  probe: Probe,
): Promise<{ manifest: SpriteManifest; dropped: string[] }> {
  const results = await Promise.all(manifest.characters.map((c) => available(c, probe)));
  const kept = manifest.characters.filter((_, i) => results[i]);
  if (kept.length === 0) return { manifest, dropped: [] };
  const dropped = manifest.characters.filter((_, i) => !results[i]).map((c) => c.id);
  return { manifest: { ...manifest, characters: kept }, dropped };
}
