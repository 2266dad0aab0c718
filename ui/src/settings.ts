// The interface's local settings: text values in the web view's local storage.
// Flags are stored as "1" and "0"; nothing is stored as JSON.

import { shell } from "./shell-interface";

const INSTALL_DIR = "zrk_install_dir";
const RATE_ON_CLOSE = "zrk_rate_on_close";
const HIDE_SPOILERS = "zrk_hide_spoilers";
const SPRITE_GAME = "zrk.sprites.game";
const RATE_SKIP = "zrk_rateskip:";
const AUTO_UPDATE = "zrk_autoupdate";
// Bookkeeping names nothing reads any more; "Clear cache" removes them.
const INSTALLED_SLUGS = "zrk_installed_slugs";
const FILTER_PREFIX = "zrk_filter";

const get = (key: string) => localStorage.getItem(key);
const flag = (on: boolean) => (on ? "1" : "0");

/** The install root: the one chosen in Settings, else ~/BrindlemothGames. */
export function defaultInstallDir(): string {
  const chosen = get(INSTALL_DIR);
  return chosen ? chosen : shell().defaultInstallRoot;
}
export function setDefaultInstallDir(dir: string): void {
  localStorage.setItem(INSTALL_DIR, dir.trim());
}

export const ratePromptEnabled = () => get(RATE_ON_CLOSE) !== "0";
export const setRatePrompt = (on: boolean) => localStorage.setItem(RATE_ON_CLOSE, flag(on));

export const hideSpoilers = () => get(HIDE_SPOILERS) === "1";
export const setHideSpoilers = (on: boolean) => localStorage.setItem(HIDE_SPOILERS, flag(on));

export const spriteGameSlug = () => get(SPRITE_GAME) ?? "";
export function setSpriteGameSlug(slug: string): void {
  if (slug) localStorage.setItem(SPRITE_GAME, slug);
  else localStorage.removeItem(SPRITE_GAME);
}

const rateSkipKey = (slug: string, version: string) => RATE_SKIP + slug + "@" + version;
export const isRateSkipped = (slug: string, version: string) =>
  get(rateSkipKey(slug, version)) === "1";
export const setRateSkipped = (slug: string, version: string) =>
  localStorage.setItem(rateSkipKey(slug, version), "1");

export const autoUpdateEnabled = () => get(AUTO_UPDATE) !== "0";
export const setAutoUpdate = (on: boolean) => localStorage.setItem(AUTO_UPDATE, flag(on));

/** Removes the bookkeeping keys and nothing else. */
export function clearCachedState(): void {
  localStorage.removeItem(INSTALLED_SLUGS);
  const filters: string[] = [];
  for (let i = 0; i < localStorage.length; i++) {
    const key = localStorage.key(i);
    if (key?.startsWith(FILTER_PREFIX)) filters.push(key);
  }
  for (const key of filters) localStorage.removeItem(key);
}
