import { describe, expect, it } from "vitest";

import type { GameStatus } from "../store/store";
import {
  isRevealMode,
  locateMessage,
  pendingState,
  platformTitle,
  primaryAction,
  barLabel,
  taglineVersion,
  verifyMessage,
  repairedMessage,
} from "./detail-model";

const ALL: GameStatus[] = [
  "not-installed",
  "queued",
  "downloading",
  "paused",
  "installed",
  "update-available",
  "playing",
];

describe("primary action", () => {
  // [status, locked, reveal mode] → label, action
  it.each<[GameStatus, boolean, boolean, string, string]>([
    ...ALL.flatMap((s) =>
      [false, true].map(
        (reveal) => [s, true, reveal, "⬆ Upgrade to $10", "upgrade"] as [GameStatus, boolean, boolean, string, string],
      ),
    ),
    ["not-installed", false, false, "⬇ Install v1.2", "enqueue"],
    ["not-installed", false, true, "⬇ Install v1.2", "enqueue"],
    ["queued", false, false, "Queued", "cancel"],
    ["queued", false, true, "Queued", "cancel"],
    ["downloading", false, false, "Installing…", "cancel"],
    ["downloading", false, true, "Installing…", "cancel"],
    ["paused", false, false, "▶ Resume", "enqueue"],
    ["paused", false, true, "▶ Resume", "enqueue"],
    ["installed", false, false, "▶ Play", "launch"],
    ["installed", false, true, "📂 Reveal in folder", "reveal"],
    ["update-available", false, false, "▶ Play", "launch"],
    ["update-available", false, true, "📂 Reveal in folder", "reveal"],
    ["playing", false, false, "■ Stop", "stop"],
    ["playing", false, true, "■ Stop", "stop"],
  ])("%s locked=%s reveal=%s", (status, locked, reveal, label, kind) => {
    const a = primaryAction(status, locked, reveal, "1.2", "$10");
    expect([a.label, a.kind]).toEqual([label, kind]);
    expect(a.stop).toBe(kind === "stop");
  });

  // A game whose files wait for a repair: [status] → label, action; other statuses as above.
  it.each<[GameStatus, string, string]>([
    ["installed", "Repair", "enqueue"],
    ["update-available", "Repair", "enqueue"],
    ["downloading", "Repairing…", "cancel"],
    ["paused", "▶ Resume", "enqueue"],
    ["playing", "■ Stop", "stop"],
  ])("repair %s", (status, label, kind) => {
    const a = primaryAction(status, false, false, "1.2", "$10", true);
    expect([a.label, a.kind]).toEqual([label, kind]);
    expect(primaryAction(status, true, false, "1.2", "$10", true).kind).toBe("upgrade");
  });
});

describe("reveal mode", () => {
  it.each([
    // store platform, distribution, OS family, reveal
    ["mac", "sync", "mac", false],
    ["mac", "archive", "mac", false],
    ["mac", "file", "mac", true],
    ["pc", "sync", "mac", true],
    ["android", "file", "mac", false],
    ["android", "sync", "mac", false],
  ])("%s %s on %s", (p, d, os, want) => expect(isRevealMode(p, d, os)).toBe(want));
});

describe("install bar label", () => {
  const sizes = (p: { done: number; total: number }) => p.done + "/" + p.total;
  it.each([
    [{ done: 1, total: 4 }, false, "1/4"],
    [{ done: 1, total: 4 }, true, "1/4"],
    [{ done: 0, total: 0 }, true, "Paused"],
    [{ done: 0, total: 0 }, false, "Preparing…"],
    [undefined, false, "Preparing…"],
  ])("%j paused=%s", (p, paused, want) => expect(barLabel(p, paused, sizes)).toBe(want));
});

describe("pending newer release", () => {
  const list = ["2.2.0", "2.1.0", "2.0.0"];
  const atLeast = (a: string, b: string, l: readonly string[]) =>
    a === b || (l.includes(a) && l.includes(b) && l.indexOf(a) <= l.indexOf(b));
  it.each([
    // installed, olderRelease, teaser, older marks
    ["", true, true, true],
    ["2.1.0", true, true, true],
    ["2.2.0", true, false, false],
    ["2.3.0-beta", false, true, false], // not in the list: does not reach it
  ])("installed %j", (installed, olderRelease, teaser, older) => {
    const s = pendingState({ version: "2.2.0" }, olderRelease, installed, list, atLeast);
    expect([s.teaser, s.older]).toEqual([teaser, older]);
  });
  it("without a pending record only the older-release flag counts", () => {
    expect(pendingState(null, true, "", list, atLeast)).toEqual({
      hasNewest: false,
      teaser: false,
      older: true,
    });
  });
});

describe("tagline", () => {
  it.each<[GameStatus, string, boolean, boolean, string]>([
    ["update-available", "1.0", false, true, "Installed v1.0 · v1.2 needs $10 tier"],
    ["update-available", "", false, true, "Installed copy · v1.2 needs $10 tier"],
    ["update-available", "1.0", true, false, "Installed v1.0 · v1.2 available"],
    ["installed", "1.1", false, false, "v1.1 installed"],
    ["installed", "", true, false, "v1.2 installed · older release"],
    ["not-installed", "", true, false, "v1.2 · older release"],
    ["downloading", "1.0", false, false, "v1.2"],
  ])("%s %j", (status, installed, older, gated, want) =>
    expect(taglineVersion(status, installed, "1.2", older, gated, "$10")).toBe(want),
  );

  it.each<[boolean, boolean, string]>([
    [true, false, "Installed v1.0 · v1.2 available once the game is closed"],
    [true, true, "Installed v1.0 · v1.2 needs $10 tier"],
    [false, false, "v1.0 installed"],
  ])("while the game runs, an update waiting %s, gated %s", (waits, gated, want) =>
    expect(taglineVersion("playing", "1.0", "1.2", false, gated, "$10", waits)).toBe(want),
  );
});

describe("messages", () => {
  it.each([
    [{ missing: 0, mismatched: 0 }, "All files OK."],
    [{ missing: 2, mismatched: 0 }, "2 missing, 0 corrupted — repairing…"],
    [{ missing: 0, mismatched: 1 }, "0 missing, 1 corrupted — repairing…"],
  ])("verify %j", (r, want) => expect(verifyMessage(r)).toBe(want));

  it.each<[{ missing: number; mismatched: number }, string | null, string]>([
    [{ missing: 1, mismatched: 1 }, null, "Repaired 2 files."],
    [{ missing: 0, mismatched: 1 }, null, "Repaired 1 file."],
    [{ missing: 1, mismatched: 0 }, "HTTP status server error (503)", "Repair failed: HTTP status server error (503)"],
  ])("repaired %j %s", (r, error, want) => expect(repairedMessage(r, error)).toBe(want));

  it.each([
    [{ files: 12, version: "0.9" }, "", "Added 12 files (v0.9). You can play it now."],
    [{ files: 3, version: "" }, "1.1", "Added 3 files (v1.1). You can play it now."],
    [{ files: 1, version: "" }, "", "Added 1 files. You can play it now."],
  ])("locate %j", (r, installed, want) => expect(locateMessage(r, installed)).toBe(want));

  it.each([
    [true, false, "Mac"],
    [true, true, "Mac — installed"],
    [false, true, "Mac — not available"],
  ])("platform available=%s installed=%s", (a, i, want) =>
    expect(platformTitle("Mac", a, i)).toBe(want),
  );
});
