// A signed-in member with a catalogue rich enough for the list views, and the
// steps the view tests share: open the shell, go to a tab, hold installs back.

import type { Page } from "playwright-core";
import type { CalendarEntry, Game, InstallRecord, Me } from "../src/types";
import { openPage, StandInBridge, type OpenedPage } from "./harness";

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

/** The answers a signed-in boot needs, on the Mac platform. */
export function memberBridge({ games, records = [], calendar = [] }: Catalogue): StandInBridge {
  return new StandInBridge()
    .on("restore_session", true)
    .on("os_platform", "mac")
    .on("get_me", member)
    .on("get_library", games)
    .on("get_calendar", calendar)
    .on("scan_installs", records)
    .on("retag_version", null)
    .on("cancel_install", null)
    .on("discard_partial", null)
    .on("plugin:opener|open_url", null)
    .on("check_update", {
      updateAvailable: false,
      version: "",
      notes: "",
      mode: "installer",
      downloadUrl: "",
    });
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

/** Opens the shell at the fixed clock and waits for Home; from then on time moves only by `runFor`. */
export async function openShell(bridge: StandInBridge, width = 1380): Promise<OpenedPage> {
  const opened = await openPage(bridge, { clock: NOW, width });
  const { page } = opened;
  await page.locator(".app-shell").waitFor();
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1);
  return opened;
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
