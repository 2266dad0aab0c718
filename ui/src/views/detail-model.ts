// What a game's page shows and does, worked out from its record and the store
// on every drawing; no markup and no calls here.

import type { GameStatus } from "../store/store";

/** What the two primary buttons run. */
export type PrimaryKind = "upgrade" | "enqueue" | "cancel" | "reveal" | "launch" | "stop";

export interface PrimaryAction {
  label: string;
  kind: PrimaryKind;
  stop: boolean; // drawn as a stop button
}

/** The gate first: a locked game only offers the upgrade, whatever its status. */
export function primaryAction(
  status: GameStatus,
  locked: boolean,
  reveal: boolean,
  version: string,
  unlockPrice: string,
  repair = false,
): PrimaryAction {
  const act = (label: string, kind: PrimaryKind) => ({ label, kind, stop: kind === "stop" });
  if (locked) return act("⬆ Upgrade to " + unlockPrice, "upgrade");
  if (repair) {
    const mending = repairAction(status);
    if (mending) return act(mending.label, mending.kind);
  }
  switch (status) {
    case "not-installed":
      return act("⬇ Install v" + version, "enqueue");
    case "queued":
      return act("Queued", "cancel");
    case "downloading":
      return act("Installing…", "cancel");
    case "paused":
      return act("▶ Resume", "enqueue");
    case "installed":
    case "update-available":
      return reveal ? act("📂 Reveal in folder", "reveal") : act("▶ Play", "launch");
    case "playing":
      return act("■ Stop", "stop");
  }
}

/** What the primary button offers for a game whose files wait for a repair, where it differs. */
function repairAction(status: GameStatus): { label: string; kind: PrimaryKind } | null {
  if (status === "downloading") return { label: "Repairing…", kind: "cancel" };
  if (status === "installed" || status === "update-available") return { label: "Repair", kind: "enqueue" };
  return null;
}

// The cards follow the same rule, so that both offer the same action.
export { isRevealMode } from "../components/card-rules";

export interface PendingState {
  hasNewest: boolean;
  teaser: boolean; // the pending newer release is shown as locked
  older: boolean; // the older-release marks are shown
}

export function pendingState(
  pending: { version: string } | null | undefined,
  olderRelease: boolean,
  installedVersion: string,
  versionsNewestFirst: readonly string[],
  isAtLeast: (a: string, b: string, list: readonly string[]) => boolean,
): PendingState {
  const hasNewest = !!pending && isAtLeast(installedVersion, pending.version, versionsNewestFirst);
  return { hasNewest, teaser: !!pending && !hasNewest, older: olderRelease && !hasNewest };
}

/** The version part of the hero's tagline. */
export function taglineVersion(
  status: GameStatus,
  installedVersion: string,
  version: string,
  older: boolean,
  updateGated: boolean,
  unlockPrice: string,
  updateWaits = false,
): string {
  const suffix = older ? " · older release" : "";
  if (status === "playing" && installedVersion) {
    // The update itself is offered once the game has ended.
    if (!updateWaits) return "v" + installedVersion + " installed";
    const newer = updateGated ? " needs " + unlockPrice + " tier" : " available once the game is closed";
    return "Installed v" + installedVersion + " · v" + version + newer;
  }
  if (status === "update-available") {
    const start = installedVersion ? "Installed v" + installedVersion : "Installed copy";
    return updateGated
      ? start + " · v" + version + " needs " + unlockPrice + " tier"
      : start + " · v" + version + " available";
  }
  if (status === "installed") return "v" + (installedVersion || version) + " installed" + suffix;
  return "v" + version + suffix;
}

export interface Progress {
  done: number;
  total: number;
}

/** The install bar's label as drawn; progress notices always show the sizes. */
export function barLabel(
  p: Progress | null | undefined,
  paused: boolean,
  sizes: (p: Progress) => string,
): string {
  if (p && p.total > 0) return sizes(p);
  return paused ? "Paused" : "Preparing…";
}

/** The Verify dialog's last words, once the repair it announced ended. */
export function repairedMessage(r: { missing: number; mismatched: number }, error: string | null): string {
  if (error !== null) return "Repair failed: " + error;
  const files = r.missing + r.mismatched;
  return "Repaired " + files + (files === 1 ? " file." : " files.");
}

export function verifyMessage(r: { missing: number; mismatched: number }): string {
  return r.missing > 0 || r.mismatched > 0
    ? r.missing + " missing, " + r.mismatched + " corrupted — repairing…"
    : "All files OK.";
}

export function locateMessage(r: { files: number; version: string }, installedVersion: string) {
  const version = r.version || installedVersion;
  return "Added " + r.files + " files" + (version ? " (v" + version + ")" : "") + ". You can play it now.";
}

/** The title of one platform button. */
export function platformTitle(label: string, available: boolean, installed: boolean): string {
  if (!available) return label + " — not available";
  return installed ? label + " — installed" : label;
}
