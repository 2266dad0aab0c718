import { describe, expect, it } from "vitest";
import type { GameView } from "../store/store";
import type { Game } from "../types";
import { cardHtml, gateSummary, ntrMeterHtml } from "./game-card";

const NOW = Date.UTC(2025, 0, 10, 12, 0, 0);
const DAY = 86_400;

function game(over: Partial<Game> = {}): Game {
  return {
    slug: "ember",
    title: "Ember & Ash",
    requiredTier: 2,
    version: "2.1.0",
    distribution: "file",
    unlocked: true,
    completed: true,
    versionsNewestFirst: ["2.1.0", "2.0.1"],
    releaseDate: NOW / 1000 - 400 * DAY,
    cover: "http://127.0.0.1/ember.svg",
    ...over,
  };
}
const pending = { version: "2.2.0", unlockTier: 3, unlocksAt: null };
const view = (status: GameView["status"], installedVersion?: string): GameView =>
  installedVersion === undefined ? { status } : { status, installedVersion };

describe("gateSummary", () => {
  it.each([
    ["locked: not unlocked, nothing on disk", game({ unlocked: false, requiredTier: 9 }), view("not-installed"),
      { onDisk: false, locked: true, gatedNewer: false, updateGated: false, unlockTier: 9, latestVersion: "2.1.0" }],
    ["on disk without the tier is not locked", game({ unlocked: false }), view("installed", "2.1.0"),
      { onDisk: true, locked: false, gatedNewer: false, updateGated: false, unlockTier: 2, latestVersion: "2.1.0" }],
    ["update of a game the account no longer unlocks", game({ unlocked: false }), view("update-available", "2.0.1"),
      { onDisk: true, locked: false, gatedNewer: false, updateGated: true, unlockTier: 2, latestVersion: "2.1.0" }],
    ["gated newer build, not installed", game({ olderRelease: true, pending }), view("not-installed"),
      { onDisk: false, locked: false, gatedNewer: true, updateGated: false, unlockTier: 3, latestVersion: "2.2.0" }],
    ["gated newer build, older one installed", game({ olderRelease: true, pending }), view("installed", "2.1.0"),
      { onDisk: true, locked: false, gatedNewer: true, updateGated: false, unlockTier: 3, latestVersion: "2.2.0" }],
    ["pending version installed", game({ olderRelease: true, pending }), view("installed", "2.2.0"),
      { onDisk: true, locked: false, gatedNewer: false, updateGated: false, unlockTier: 2, latestVersion: "2.2.0" }],
    ["a build newer than the pending one installed",
      game({ olderRelease: true, pending, versionsNewestFirst: ["2.3", "2.2.0", "2.1.0"] }), view("installed", "2.3"),
      { onDisk: true, locked: false, gatedNewer: false, updateGated: false, unlockTier: 2, latestVersion: "2.2.0" }],
    ["pending without olderRelease", game({ pending }), view("not-installed"),
      { onDisk: false, locked: false, gatedNewer: false, updateGated: false, unlockTier: 2, latestVersion: "2.2.0" }],
  ])("%s", (_name, g, v, expected) => expect(gateSummary(g, v)).toEqual(expected));
});

describe("cardHtml", () => {
  const card = (g: Game, v: GameView) => cardHtml(g, v, NOW).text;

  it("veils a locked game and offers the upgrade", () => {
    const text = card(game({ unlocked: false, requiredTier: 9 }), view("not-installed"));
    expect(text).toContain('class="cv cv--locked"');
    expect(text).toContain('<span class="cv-veil-text">Unlock at<br><strong>$10 tier</strong></span>');
    expect(text).toContain('<button class="pill pill-upgrade" data-upgrade>⬆ $10</button>');
  });

  it("shows a downloading game's bar and label", () => {
    const v: GameView = { status: "downloading", progress: { done: 512 * 2 ** 20, total: 2 * 2 ** 30 } };
    const text = card(game(), v);
    expect(text).toContain('<div class="cv-progress-bar" data-prog="ember" style="width:25%"></div>');
    expect(text).toContain('data-proglabel="ember">25% · 512 MB / 2.0 GB</div>');
    expect(text).toContain('title="Click to cancel">Installing… ✕</button>');
  });

  it("shows the gated update badge instead of Update when the tier is gone", () => {
    const gated = card(game({ unlocked: false }), view("update-available", "2.0.1"));
    expect(gated).toContain('class="cv-update cv-update--gated" data-upgrade-now');
    expect(gated).toContain("⬆ $2");
    expect(gated).not.toContain("↑ Update");
    expect(card(game(), view("update-available", "2.0.1"))).toContain(
      '<span class="cv-update" data-update>↑ Update</span>',
    );
  });

  it("marks an older build until the pending version is installed", () => {
    const g = game({ olderRelease: true, pending });
    const older = card(g, view("installed", "2.1.0"));
    expect(older).toContain('data-pending-upgrade="ember"');
    expect(older).toContain("🔒 Latest v2.2.0 · $3");
    expect(older).toContain("The latest build (v2.2.0) is gated — Latest v2.2.0 · $3 tier. Click to upgrade.");
    expect(older).toContain('<span class="cv-version cv-version--older">v2.1.0 · OLDER</span>');
    const current = card(g, view("installed", "2.2.0"));
    expect(current).not.toContain("cv-newer");
    expect(current).not.toContain("OLDER");
  });

  it("reads new, rating, platforms, tag and the pill from the record and status", () => {
    const g = game({
      releaseDate: NOW / 1000 - DAY,
      completed: false,
      rating: { avg: 4.25, ratingCount: 1, reviewCount: 0 },
      platforms: { mac: true, android: false },
      cover: "",
    });
    const text = card(g, view("playing", "2.1.0"));
    expect(text).toContain('class="cv cv-playing cv--fresh"');
    expect(text).toContain('<span class="cv-new" title="Released within the last 2 weeks">✦ NEW</span>');
    expect(text).toContain('<div class="cv-title">Ember &amp; Ash</div>');
    expect(text).toContain("linear-gradient(160deg, hsl(");
    expect(text).toContain('title="4.3 from 1 rating"');
    expect(text).toContain(
      '<span class="cv-plat cv-plat-off">PC</span><span class="cv-plat">Mac</span><span class="cv-plat cv-plat-off">APK</span>',
    );
    expect(text).toContain('<span class="cv-tag">In Development</span>');
    expect(text).toContain('<span class="cv-running">● Running</span>');
    expect(text).toContain('<button class="pill pill-stop" data-stop>■ Stop</button>');
  });

  it.each([
    ["installed", "▶ Play"],
    ["update-available", "▶ Play"],
    ["paused", "▶ Resume"],
    ["not-installed", "Install"],
    ["queued", "Queued ✕"],
  ] as const)("pill of %s reads %s", (status, text) => {
    const installable = game({ distribution: "sync" });
    expect(card(installable, view(status, status === "not-installed" ? undefined : "2.0.1"))).toContain(`${text}</`);
  });
});

describe("a card's pill offers what the game's page offers", () => {
  it.each([
    ["a single-file release", game({ distribution: "file" }), "📂 Reveal"],
    ["a build of this computer's platform", game({ distribution: "sync" }), "▶ Play"],
  ] as const)("%s reads %s", (_, g, text) => {
    expect(cardHtml(g, view("installed", "2.0.1"), NOW).text).toContain(`${text}</`);
  });
});

describe("ntrMeterHtml", () => {
  it("lights the first flames up to the level", () => {
    expect(ntrMeterHtml(true, 2, true).text).toBe(
      '<span class="ntr-meter" title="NTR level 2 of 3"><span class="ntr-meter-label">NTR</span>' +
        '<span class="ntr-flame active">🔥</span><span class="ntr-flame active">🔥</span><span class="ntr-flame">🔥</span></span>',
    );
    expect(ntrMeterHtml(true, 0, true).text).toBe("");
    expect(ntrMeterHtml(false, 3, false).text).toBe("");
  });
});
