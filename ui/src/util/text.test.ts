import { afterEach, describe, expect, it, vi } from "vitest";

import { stubPage } from "../testing/fake-shell";
import type { CalendarEntry } from "../types";
import { nextReleaseFor } from "./calendar";
import { errorText } from "./errors";
import { formatBytes, formatDate, pendingTeaser, priceLabel, unlockCountdown } from "./text";
import { upgradeUrl } from "./upgrade";

afterEach(() => vi.unstubAllGlobals());

describe("priceLabel", () => {
  it.each([
    [0, "Free"],
    [-1, "Free"],
    [4, "$5"],
    [5, "$5"],
    [9, "$10"],
    [14, "$15"],
    [24, "$25"],
    [50, "$50"],
  ])("%d gives %s", (tier, want) => expect(priceLabel(tier)).toBe(want));
});

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1048575, "1024 KB"],
    [1572864, "2 MB"],
    [1073741824, "1.0 GB"],
    [1610612736, "1.5 GB"],
  ])("%d gives %s", (n, want) => expect(formatBytes(n)).toBe(want));
});

describe("formatDate", () => {
  it("is empty without a time and a locale date otherwise", () => {
    expect(formatDate(0)).toBe("");
    expect(formatDate(null)).toBe("");
    const when = Date.UTC(2026, 2, 15, 12) / 1000;
    expect(formatDate(when)).toBe(
      new Date(when * 1000).toLocaleDateString(undefined, {
        year: "numeric", month: "short", day: "numeric",
      }),
    );
  });
});

describe("unlockCountdown and pendingTeaser", () => {
  const now = Date.UTC(2026, 0, 1) ;
  const at = (secondsAhead: number) => now / 1000 + secondsAhead;
  it.each([
    [null, "soon"],
    [0, "soon"],
    [at(-5), "soon"],
    [at(30), "in 1m"],
    [at(90), "in 1m"],
    [at(59 * 60 + 59), "in 59m"],
    [at(3600), "in 1h"],
    [at(23 * 3600 + 3599), "in 23h"],
    [at(25 * 3600), "in 1d 1h"],
    [at(49 * 3600 + 60), "in 2d 1h"],
  ])("%s gives %s", (seconds, want) => expect(unlockCountdown(seconds, now)).toBe(want));

  it.each([
    [{ version: "<2>", unlockTier: 9, unlocksAt: at(7200) }, "Latest v&lt;2&gt; unlocks in 2h"],
    [{ version: "2", unlockTier: 9, unlocksAt: at(-10) }, "Latest v2 · $10 tier"],
    [{ version: "2", unlockTier: 0, unlocksAt: null }, "Latest v2 · Free tier"],
  ])("teaser of %j", (pending, want) => expect(pendingTeaser(pending, now).text).toBe(want));
});

describe("nextReleaseFor", () => {
  const entry = (gameSlug: string, secondsUntil: number, version = ""): CalendarEntry => ({
    date: "2026-01-01", gameSlug, title: gameSlug, version, coverUrl: "", tier: 0,
    isForecast: false, secondsUntil,
  });
  it("keeps the soonest future entry of the game; a tie keeps the earlier", () => {
    const list = [entry("a", 0), entry("b", 5), entry("a", 900, "x"), entry("a", -3),
      entry("a", 600, "first"), entry("a", 600, "second")];
    expect(nextReleaseFor(list, "a")?.version).toBe("first");
    expect(nextReleaseFor([entry("a", 0), entry("a", -1)], "a")).toBeNull();
    expect(nextReleaseFor(list, "c")).toBeNull();
  });
});

describe("upgradeUrl", () => {
  it.each([
    ["patreon", "https://site.example/join/patreon"],
    ["subscribestar", "https://site.example/join/subscribestar"],
    ["Patreon", "https://site.example/download"],
    ["", "https://site.example/download"],
    [undefined, "https://site.example/download"],
    ["toString", "https://site.example/download"],
  ])("%j gives %s", (source, want) => {
    stubPage();
    expect(upgradeUrl(source)).toBe(want);
  });
});

describe("errorText", () => {
  it("takes an Error's message and any other value as text", () => {
    expect(errorText(new Error("boom"))).toBe("boom");
    expect(errorText("HTTP status client error (401 Unauthorized)")).toBe(
      "HTTP status client error (401 Unauthorized)");
  });
});
