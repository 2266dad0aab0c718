import { afterEach, describe, expect, it, vi } from "vitest";
import { changelogChips, comingSoon, gameShelves, pickHeroGames, releasedAgo } from "./home-rules";

const NOW = Date.UTC(2025, 0, 10, 12, 0, 0);
const DAY = 86_400;
const nowS = NOW / 1000;
const daysAgo = (d: number) => new Date(NOW - d * DAY * 1000).toISOString();

interface G {
  slug: string;
  unlocked: boolean;
  requiredTier: number;
  releaseDate?: number | null;
  updatedAt?: string;
  displayOrder?: number;
}

function game(slug: string, over: Partial<G> = {}): G {
  return { slug, unlocked: true, requiredTier: 1, releaseDate: nowS - 400 * DAY, ...over };
}

afterEach(() => {
  vi.unstubAllEnvs();
});

describe("pickHeroGames", () => {
  it("takes the five newest of six fresh games", () => {
    const games = [1, 2, 3, 4, 5, 6].map((i) =>
      game(`g${i}`, { releaseDate: nowS - i * DAY, updatedAt: daysAgo(10 - i) }),
    );
    const hero = pickHeroGames(games, NOW);
    expect(hero.isFresh).toBe(true);
    expect(hero.games.map((g) => g.slug)).toEqual(["g6", "g5", "g4", "g3", "g2"]);
  });

  it("falls back to games updated in the last 31 days", () => {
    const games = [
      game("forty", { updatedAt: daysAgo(40) }),
      game("two", { updatedAt: daysAgo(2) }),
      game("twenty", { updatedAt: daysAgo(20) }),
      game("never", { updatedAt: "" }),
    ];
    const hero = pickHeroGames(games, NOW);
    expect(hero).toEqual({ games: [games[1], games[2]], isFresh: false });
  });

  it.each(["Pacific/Kiritimati", "America/Los_Angeles"])(
    "cuts off at the UTC day 31 days back in %s",
    (zone) => {
      vi.stubEnv("TZ", zone);
      // 31 days before 2025-01-10T12:00Z is 2024-12-10 (UTC) whatever the zone.
      const games = [
        game("on-cutoff", { updatedAt: "2024-12-10T00:00:01Z" }),
        game("day-before", { updatedAt: "2024-12-09T23:59:59Z" }),
      ];
      expect(pickHeroGames(games, NOW).games.map((g) => g.slug)).toEqual(["on-cutoff"]);
    },
  );

  it("answers no slides when nothing is fresh or recent", () => {
    expect(pickHeroGames([game("old", { updatedAt: daysAgo(90) })], NOW).games).toEqual([]);
  });
});

describe("releasedAgo", () => {
  it.each([
    [null, ""],
    [0, ""],
    [nowS - 3600, "Today"],
    [nowS + 3600, "Today"],
    [nowS - DAY, "Yesterday"],
    [nowS - 13 * DAY, "13 days ago"],
    [nowS - 14 * DAY, "2 weeks ago"],
    [nowS - 27 * DAY, "3 weeks ago"],
  ])("%s", (date, text) => expect(releasedAgo(date, NOW)).toBe(text));
});

describe("changelogChips", () => {
  it("keeps the first three non-empty lines without bullets", () => {
    const log = "- First fix\r\n\n  • Second\r\n* Third  \n- Fourth";
    expect(changelogChips(log)).toEqual(["First fix", "Second", "Third"]);
  });
  it.each([[""], [null], ["\n \r\n"]])("answers none for %o", (log) =>
    expect(changelogChips(log)).toEqual([]),
  );
});

describe("gameShelves", () => {
  it("picks each shelf's games and order, leaving empty shelves out", () => {
    const games = [
      game("fresh-locked", { unlocked: false, requiredTier: 5, releaseDate: nowS - DAY }),
      game("installed", { updatedAt: daysAgo(5) }),
      game("playing", { updatedAt: daysAgo(1) }),
      game("update", { updatedAt: daysAgo(3) }),
      game("update-locked", { unlocked: false, requiredTier: 3 }),
      game("free", { updatedAt: daysAgo(2) }),
      game("fresh", { releaseDate: nowS - 2 * DAY, updatedAt: daysAgo(2) }),
      game("tier3-new", { unlocked: false, requiredTier: 3, updatedAt: daysAgo(1) }),
    ];
    const status: Record<string, string> = {
      installed: "installed",
      playing: "playing",
      update: "update-available",
      "update-locked": "update-available",
    };
    const shelves = gameShelves(games, (s) => status[s] ?? "not-installed", NOW);
    const view = (list: typeof shelves.before) =>
      list.map((s) => [s.title, s.games.map((g) => g.slug), s.headClass, s.goto]);
    expect(view(shelves.before)).toEqual([
      ["✦ New releases", ["fresh", "fresh-locked"], "shelf-head--new", "browse"],
      ["↑ Updates ready", ["update"], "", "updates"],
      ["▶ Installed", ["playing", "installed"], "", "browse"],
      [
        "🔒 Unlock more — higher tiers",
        ["tier3-new", "update-locked", "fresh-locked"],
        "",
        "browse",
      ],
    ]);
    expect(view(shelves.after)).toEqual([["✓ Available content", ["free"], "", "browse"]]);
  });

  it("leaves out every shelf of an empty catalogue", () => {
    expect(gameShelves([], () => "not-installed", NOW)).toEqual({ before: [], after: [] });
  });
});

describe("comingSoon", () => {
  it("keeps future entries, soonest first, one per game", () => {
    const entries = [
      { gameSlug: "a", secondsUntil: 90_000, v: "2" },
      { gameSlug: "b", secondsUntil: 0, v: "out" },
      { gameSlug: "a", secondsUntil: 7200, v: "1" },
      { gameSlug: "c", secondsUntil: 7200, v: "c" },
      { gameSlug: "b", secondsUntil: -5, v: "gone" },
    ];
    expect(comingSoon(entries).map((e) => e.v)).toEqual(["1", "c"]);
  });
});
