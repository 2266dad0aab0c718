// A stand-in shell for a member who is signed in: the answers the boot needs,
// so a test opens the page straight into the shell with the games it gives.

import type { CalendarEntry, Game, InstallRecord, Me } from "../src/types";
import { StandInBridge } from "./harness";

export const member: Me = { userId: 7, name: "Ada <Patron>", tier: 9, source: "patreon" };

export function demoGame(slug: string, more: Partial<Game> = {}): Game {
  const version = more.version ?? "1.0";
  return {
    slug,
    title: slug.replace(/-/g, " "),
    requiredTier: 0,
    version,
    distribution: "file",
    unlocked: true,
    platforms: { mac: true },
    versionsNewestFirst: [version],
    ...more,
  };
}

export interface SignedIn {
  games?: Game[];
  records?: InstallRecord[];
  calendar?: CalendarEntry[];
  account?: Me;
  platform?: string;
}

export function signedInBridge(options: SignedIn = {}): StandInBridge {
  return new StandInBridge()
    .on("restore_session", true)
    .on("os_platform", options.platform ?? "mac")
    .on("get_me", options.account ?? member)
    .on("get_library", options.games ?? [demoGame("moth-story")])
    .on("get_calendar", options.calendar ?? [])
    .on("scan_installs", options.records ?? [])
    .on("retag_version", null)
    .on("check_update", { updateAvailable: false, version: "", notes: "", mode: "installer",
      downloadUrl: "" });
}
