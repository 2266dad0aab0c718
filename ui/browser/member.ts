// A signed-in member for browser tests: the answers the boot needs, a small
// library, and an install record per game the test says is on disk.

import type { Game, InstallRecord } from "../src/types";
import { StandInBridge } from "./harness";

export function game(slug: string, fields: Partial<Game> = {}): Game {
  return {
    slug,
    title: slug.replace(/-/g, " ").replace(/\b\w/g, (c) => c.toUpperCase()),
    requiredTier: 1,
    version: "1.2.0",
    distribution: "archive",
    unlocked: true,
    displayVersion: "",
    platform: "mac",
    platforms: { pc: true, mac: true, android: false },
    completed: false,
    description: "A game about " + slug + ".",
    cover: "",
    banner: "",
    screenshots: [],
    changelog: "",
    patchNotes: "",
    storeLinks: [],
    pending: null,
    olderRelease: false,
    versionsNewestFirst: ["1.2.0", "1.1.0"],
    versionAliases: {},
    releaseDate: null,
    rating: { avg: 0, ratingCount: 0, reviewCount: 0 },
    ...fields,
  };
}

export function record(slug: string, version = "1.2.0", platform = "mac"): InstallRecord {
  return { slug, installPath: `/games/${slug}/${platform}`, version, platform, launchExe: null };
}

export const noReviews = { summary: { avg: 0, ratingCount: 0, reviewCount: 0 }, reviews: [], mine: [], distribution: [] };

/** A stand-in that boots into the shell for a member with these games and installs. */
export function memberBridge(games: Game[], installs: InstallRecord[] = []): StandInBridge {
  return new StandInBridge()
    .on("restore_session", true)
    .on("os_platform", "mac")
    .on("get_me", { userId: 7, name: "Demo Member", tier: 9, source: "patreon" })
    .on("get_library", games)
    .on("get_calendar", [])
    .on("scan_installs", installs)
    .on("retag_version", null)
    .on("check_update", { updateAvailable: false, version: "", notes: "", mode: "installer", downloadUrl: "" })
    .on("get_reviews", noReviews)
    .on("launch_targets", [])
    .on("plugin:app|version", "0.8.14");
}
