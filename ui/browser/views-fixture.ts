// A signed-in member with a catalogue rich enough for the list views, and the
// steps the view tests share: open the shell, go to a tab, hold installs back.

import type { Page } from "playwright-core";
import type { CalendarEntry, Game, InstallRecord, Me } from "../src/types";
import { openPage, type OpenedPage, type StandInBridge } from "./harness";
import { signedInBridge } from "./signed-in";

export const NOW = Date.UTC(2025, 0, 10, 12, 0, 0);
export const DAY = 86_400;
const nowS = NOW / 1000;
export const daysAgo = (d: number) => new Date(NOW - d * DAY * 1000).toISOString();

export const member: Me = { userId: 1, name: "Member", tier: 2, source: "patreon" };

export function game(slug: string, more: Partial<Game> = {}): Game {
  const version = more.version ?? "1.0";
  return {
    slug,
    title: slug
      .split("-")
      .map((w) => w[0].toUpperCase() + w.slice(1))
      .join(" "),
    requiredTier: 1,
    version,
    distribution: "file",
    unlocked: true,
    completed: true,
    platform: "mac",
    platforms: { pc: true, mac: true },
    versionsNewestFirst: [version, "0.9"],
    updatedAt: daysAgo(60),
    releaseDate: nowS - 400 * DAY,
    cover: "",
    ...more,
  };
}

export const fresh = (days: number) => ({ releaseDate: nowS - days * DAY, updatedAt: daysAgo(days) });

export function record(slug: string, version: string): InstallRecord {
  return { slug, version, platform: "mac", installPath: `/games/${slug}/mac`, launchExe: null };
}

export function entry(slug: string, secondsUntil: number, more: Partial<CalendarEntry> = {}): CalendarEntry {
  return {
    date: new Date(NOW + secondsUntil * 1000).toISOString().slice(0, 10),
    gameSlug: slug,
    title: slug,
    version: "2.0",
    coverUrl: "",
    tier: 4,
    isForecast: false,
    secondsUntil,
    ...more,
  };
}

export interface Catalogue {
  games: Game[];
  records?: InstallRecord[];
  calendar?: CalendarEntry[];
}

/** A signed-in boot on the Mac platform that may also stop installs and open pages. */
export function memberBridge({ games, records = [], calendar = [] }: Catalogue): StandInBridge {
  return signedInBridge({ games, records, calendar, account: member })
    .on("cancel_install", null)
    .on("discard_partial", null)
    .on("plugin:opener|open_url", null);
}

/** Installs that finish only when the test says so, in the order they were asked for. */
export function holdInstalls(bridge: StandInBridge): Array<(error?: string) => void> {
  const pending: Array<(error?: string) => void> = [];
  bridge.on(
    "install_game",
    () =>
      new Promise((ok, fail) => pending.push((error) => (error ? fail(new Error(error)) : ok(null)))),
  );
  return pending;
}

/** Installs by slug that end when the test says so, or as cancelled when the page stops them. */
export function holdInstallsBySlug(bridge: StandInBridge): Map<string, (error?: string) => void> {
  const running = new Map<string, (error?: string) => void>();
  bridge.on(
    "install_game",
    (args) =>
      new Promise((ok, fail) => {
        const slug = String(args.slug);
        running.set(slug, (error) => {
          running.delete(slug);
          if (error) fail(new Error(error));
          else ok(null);
        });
      }),
  );
  bridge.on("cancel_install", (args) => {
    running.get(String(args.slug))?.("cancelled");
    return null;
  });
  return running;
}

/** Opens the shell at the fixed clock and waits for Home; from then on time moves only by `runFor`. */
export async function openShell(bridge: StandInBridge, width = 1380): Promise<OpenedPage> {
  const opened = await openPage(bridge, { clock: NOW, width });
  const { page } = opened;
  // A busy machine can take long over a click; the test's own time limit still holds.
  page.setDefaultTimeout(150_000);
  await page.locator(".app-shell").waitFor();
  // The page's time keeps flowing until the pause lands; aim a little ahead.
  for (let lead = 50; ; lead *= 2) {
    const now = await page.evaluate(() => Date.now());
    const paused = await page.clock.pauseAt(now + lead).then(
      () => true,
      () => false,
    );
    if (paused) return opened;
  }
}

export async function goTo(page: Page, tab: string): Promise<void> {
  await page.locator(`.sidebar .nav-item[data-nav="${tab}"]`).click();
}

export async function progress(bridge: StandInBridge, slug: string, done: number, total: number) {
  await bridge.emit("install-progress", { slug, platform: "mac", done, total, label: "" });
}

/** Marks a node so a later look can tell whether it is still the same node. */
export async function tag(page: Page, selector: string, name: string): Promise<void> {
  await page.locator(selector).evaluate((el, n) => ((el as HTMLElement).dataset.testTag = n), name);
}

export const screenshotDir = process.env.BM_SCREENSHOT_DIR;
