import { describe, expect, it } from "vitest";
import {
  compareNewest,
  countdownShort,
  isNewRelease,
  noPlayReason,
  progressPercent,
  slugHue,
  sortedBy,
} from "./card-rules";

const NOW = Date.UTC(2025, 0, 10, 12, 0, 0);
const nowS = NOW / 1000;
const DAY = 86_400;

describe("isNewRelease", () => {
  it.each([
    ["exactly 14 days ago", nowS - 14 * DAY, true],
    ["one second later", nowS - 14 * DAY - 1, false],
    ["released now", nowS, true],
    ["one second in the future", nowS + 1, false],
    ["a fraction of a second in the future", nowS + 0.5, false],
    ["no date", null, false],
    ["date 0", 0, false],
  ])("%s", (_name, date, expected) => expect(isNewRelease(date, NOW)).toBe(expected));
});

describe("countdownShort", () => {
  it.each([
    [7200, "in 2h"],
    [90_000, "in 1d"],
    [59, "soon"],
    [3599, "soon"],
    [0, "now"],
    [-10, "now"],
    [14 * DAY + 5 * 3600, "in 14d"],
  ])("%d s", (s, text) => expect(countdownShort(s)).toBe(text));
});

describe("slugHue", () => {
  it("sums UTF-16 code units modulo 360", () => {
    expect(slugHue("")).toBe(0);
    expect(slugHue("ab")).toBe((97 + 98) % 360);
    // A character outside the basic plane counts as its two code units.
    expect(slugHue("😀")).toBe((0xd83d + 0xde00) % 360);
  });
});

describe("compareNewest", () => {
  it("orders by updatedAt descending, absent last, then displayOrder, then list order", () => {
    const games = [
      { id: "none", displayOrder: 0 },
      { id: "old", updatedAt: "2024-05-01T00:00:00Z", displayOrder: 1 },
      { id: "tie-b", updatedAt: "2025-01-01T00:00:00Z", displayOrder: 5 },
      { id: "tie-a", updatedAt: "2025-01-01T00:00:00Z", displayOrder: 2 },
      { id: "same-1", updatedAt: "2024-06-01T00:00:00Z", displayOrder: 3 },
      { id: "same-2", updatedAt: "2024-06-01T00:00:00Z", displayOrder: 3 },
    ];
    expect(sortedBy(games, compareNewest).map((g) => g.id)).toEqual([
      "tie-a",
      "tie-b",
      "same-1",
      "same-2",
      "old",
      "none",
    ]);
  });
});

describe("progressPercent", () => {
  it.each([
    [{ done: 512 * 2 ** 20, total: 2 * 2 ** 30 }, 25],
    [{ done: 1, total: 200 }, 1], // 0.5 rounds up
    [{ done: 5, total: 0 }, 0],
    [undefined, 0],
  ])("%o", (p, pct) => expect(progressPercent(p)).toBe(pct));
});

describe("noPlayReason", () => {
  it.each([
    ["pc", "file", "pc", "No Play: this release is a single file the launcher doesn't start. Open its folder to run it."],
    ["mac", "sync", "pc", "No Play: this is the Mac build, which this computer doesn't start. Open its folder to copy it."],
    ["pc", "sync", "pc", ""],
    ["android", "file", "pc", ""],
  ])("store %s, %s release, machine %s", (platform, distribution, os, want) => {
    expect(noPlayReason(platform, distribution, os)).toBe(want);
  });
});
