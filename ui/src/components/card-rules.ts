// Rules every list of games shares: what counts as new, the short countdown,
// the colour of a game without art, and the newest-first order.

export const DAY_S = 86_400;
const NEW_WINDOW_S = 14 * DAY_S;

/** True when the release date lies within the last 14 days of `now` (ms); a future date is not new. */
export function isNewRelease(releaseDate: number | null | undefined, now = Date.now()): boolean {
  if (!releaseDate) return false;
  const age = now / 1000 - releaseDate;
  return age >= 0 && age <= NEW_WINDOW_S;
}

/** "now", "in 3d", "in 5h" or "soon". */
export function countdownShort(secondsUntil: number): string {
  if (secondsUntil <= 0) return "now";
  const days = Math.floor(secondsUntil / DAY_S);
  const hours = Math.floor((secondsUntil % DAY_S) / 3600);
  if (days >= 1) return `in ${days}d`;
  if (hours >= 1) return `in ${hours}h`;
  return "soon";
}

/** The hue that stands in for a game's art: its slug's UTF-16 code units summed, mod 360. */
export function slugHue(slug: string): number {
  let sum = 0;
  for (let i = 0; i < slug.length; i++) sum += slug.charCodeAt(i);
  return sum % 360;
}

/** Fill of cards, calendar covers and list thumbnails without an image. */
export function cardGradient(slug: string): string {
  const h = slugHue(slug);
  return `linear-gradient(160deg, hsl(${h},40%,20%) 0%, hsl(${h},55%,9%) 100%)`;
}

/** Fill of a hero slide without a banner or cover. */
export function heroGradient(slug: string): string {
  const h = slugHue(slug);
  return `linear-gradient(120deg, hsl(${h},45%,15%) 0%, hsl(${h},60%,8%) 100%)`;
}

export interface NewestFields {
  updatedAt?: string;
  displayOrder?: number;
}

/** Newest first by `updatedAt` (absent last), then `displayOrder` ascending. */
export function compareNewest(a: NewestFields, b: NewestFields): number {
  // ISO times order as plain text; a collating compare costs far more in a sort of thousands.
  const x = b.updatedAt ?? "";
  const y = a.updatedAt ?? "";
  const byDate = x < y ? -1 : x > y ? 1 : 0;
  return byDate || (a.displayOrder ?? 0) - (b.displayOrder ?? 0);
}

/** Sorted copy; Array.prototype.sort is stable, so remaining ties keep list order. */
export function sortedBy<T>(list: readonly T[], compare: (a: T, b: T) => number): T[] {
  return [...list].sort(compare);
}

export interface Progress {
  done: number;
  total: number;
}

/** Whole percent done, halves upward; 0 without a total. */
export function progressPercent(progress: Progress | undefined | null): number {
  if (!progress || !(progress.total > 0)) return 0;
  return Math.round((progress.done / progress.total) * 100);
}

/** An installed game is shown in the file manager instead of started. */
export function isRevealMode(storePlatform: string, distribution: string, osFamily: string): boolean {
  return storePlatform !== "android" && (distribution === "file" || storePlatform !== osFamily);
}

const PLATFORM_NAMES: Record<string, string> = { pc: "PC", mac: "Mac" };

/** Why an installed game in reveal mode has no Play, in one line. */
export function noPlayReason(storePlatform: string, distribution: string, osFamily: string): string {
  if (!isRevealMode(storePlatform, distribution, osFamily)) return "";
  if (storePlatform !== osFamily) {
    const name = PLATFORM_NAMES[storePlatform] ?? storePlatform;
    return `No Play: this is the ${name} build, which this computer doesn't start. Open its folder to copy it.`;
  }
  return "No Play: this release is a single file the launcher doesn't start. Open its folder to run it.";
}
