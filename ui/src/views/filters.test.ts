import { describe, expect, it } from "vitest";
import { applyFilters, browseGroups, defaultFilters, type FilterGame } from "./filters";

const NOW = Date.UTC(2025, 0, 10, 12, 0, 0);
const nowS = NOW / 1000;
const DAY = 86_400;

type G = FilterGame & { slug: string };
const g = (slug: string, over: Partial<G> = {}): G => ({
  slug,
  requiredTier: 1,
  completed: false,
  isNtr: false,
  ntrLevel: 0,
  releaseDate: nowS - 400 * DAY,
  ...over,
});
const slugs = (list: G[]) => list.map((x) => x.slug);
const only = (over: Partial<ReturnType<typeof defaultFilters>>) => ({ ...defaultFilters(), ...over });

describe("applyFilters", () => {
  it("starts from the defaults", () => {
    expect(defaultFilters()).toEqual({ status: "all", tier: "all", ntr: "all", sort: "newest" });
  });

  it("sorts by rating: score, then count; a rating without count is unrated", () => {
    const games = [
      g("unrated"),
      g("zero-count", { rating: { avg: 5, ratingCount: 0 } }),
      g("four-one", { rating: { avg: 4, ratingCount: 1 } }),
      g("half", { rating: { avg: 0.5, ratingCount: 3 } }),
      g("four-two", { rating: { avg: 4, ratingCount: 2 } }),
      g("zero", { rating: { avg: 0, ratingCount: 4 } }),
    ];
    expect(slugs(applyFilters(games, only({ sort: "rated" })))).toEqual([
      "four-two",
      "four-one",
      "half",
      "zero",
      "unrated",
      "zero-count",
    ]);
  });

  it("sorts by release date, ties by newest, undated last", () => {
    const games = [
      g("undated", { releaseDate: null, updatedAt: "2025-01-09" }),
      g("same-older", { releaseDate: 1000, updatedAt: "2024-01-01", displayOrder: 0 }),
      g("same-newer", { releaseDate: 1000, updatedAt: "2024-06-01", displayOrder: 9 }),
      g("same-newer-first", { releaseDate: 1000, updatedAt: "2024-06-01", displayOrder: 2 }),
      g("recent", { releaseDate: 5000 }),
    ];
    expect(slugs(applyFilters(games, only({ sort: "release" })))).toEqual([
      "recent",
      "same-newer-first",
      "same-newer",
      "same-older",
      "undated",
    ]);
  });

  it.each([
    [{ ntr: "none" }, ["plain", "plain-with-level", "ntr-zero"]],
    [{ ntr: "2" }, ["ntr-two"]],
    [{ status: "dev" }, ["plain", "plain-with-level", "ntr-zero", "ntr-two"]],
    [{ status: "done" }, ["done-tier3"]],
    [{ tier: "3" }, ["done-tier3"]],
    [{ tier: "3", status: "dev" }, []],
    [{ sort: "unknown" }, ["plain", "plain-with-level", "ntr-zero", "ntr-two", "done-tier3"]],
  ])("filters %o", (over, expected) => {
    const games = [
      g("plain"),
      g("plain-with-level", { ntrLevel: 2 }),
      g("ntr-zero", { isNtr: true, ntrLevel: 0 }),
      g("ntr-two", { isNtr: true, ntrLevel: 2 }),
      g("done-tier3", { completed: true, requiredTier: 3, isNtr: true, ntrLevel: 3 }),
    ];
    const before = [...games];
    expect(slugs(applyFilters(games, only(over)))).toEqual(expected);
    expect(games).toEqual(before);
  });
});

describe("browseGroups", () => {
  const games = [
    g("fresh-ntr-dev", { isNtr: true, ntrLevel: 1, releaseDate: nowS - DAY }),
    g("ntr-dev", { isNtr: true, ntrLevel: 2 }),
    g("ntr-done", { isNtr: true, ntrLevel: 3, completed: true }),
    g("ntr-level-zero", { isNtr: true, ntrLevel: 0, completed: true }),
    g("plain"),
  ];
  const view = (groups: ReturnType<typeof browseGroups<G>>) =>
    groups.map((x) => [x.heading, x.headingClass, slugs(x.games)]);

  it("with status all: new releases, then the NTR groups and the rest", () => {
    expect(view(browseGroups(games, "all", NOW))).toEqual([
      ["✦ New releases", "grid-heading--new", ["fresh-ntr-dev"]],
      ["In Development", "", ["ntr-dev"]],
      ["Completed", "", ["ntr-done"]],
      ["Non-NTR", "", ["ntr-level-zero", "plain"]],
    ]);
  });

  it("with a status filter: new releases and everything else", () => {
    const dev = games.filter((x) => !x.completed);
    expect(view(browseGroups(dev, "dev", NOW))).toEqual([
      ["✦ New releases", "grid-heading--new", ["fresh-ntr-dev"]],
      ["Everything else", "", ["ntr-dev", "plain"]],
    ]);
  });

  it("with a status filter and nothing fresh: one grid without heading", () => {
    const done = games.filter((x) => x.completed);
    expect(view(browseGroups(done, "done", NOW))).toEqual([
      ["", "", ["ntr-done", "ntr-level-zero"]],
    ]);
  });
});
