// Browse redraws in place only the cards whose game changed: these cases are the
// ones such a repaint could miss.

import type { Page } from "playwright-core";
import { afterAll, expect, it } from "vitest";
import { choose, closeBrowser } from "./harness";
import { DAY, game, goTo, holdInstallsBySlug, memberBridge, NOW, openShell, progress, record } from "./views-fixture";

afterAll(closeBrowser);

const nowS = NOW / 1000;
const COUNT = 200; // one group, more than its first drawing holds
const slugs = Array.from({ length: COUNT }, (_, i) => `g-${String(i).padStart(3, "0")}`);
// Newest first by index; the first and the 150th have an update waiting.
const updating = new Set([slugs[0], slugs[150]]);
const games = slugs.map((slug, i) =>
  game(slug, {
    // Builds the launcher starts: their cards offer Play.
    distribution: "sync",
    updatedAt: new Date(NOW - DAY * 1000 - i * 60_000).toISOString(),
    ...(updating.has(slug) ? { version: "1.1", versionsNewestFirst: ["1.1", "1.0"] } : {}),
  }),
);

const card = (page: Page, slug: string) => page.locator(`.cv[data-slug="${slug}"]`);
const pillText = (page: Page, slug: string) => card(page, slug).locator(".pill").textContent();

/** Wheels the main area down until the card of `slug` is drawn, and shows it. */
async function scrollTo(page: Page, slug: string): Promise<void> {
  const area = await page.locator(".main-area").boundingBox();
  await page.mouse.move(area!.x + area!.width / 2, area!.y + area!.height / 2);
  for (let i = 0; i < 200 && !(await card(page, slug).count()); i++) await page.mouse.wheel(0, 2000);
  await card(page, slug).scrollIntoViewIfNeeded();
}

it("cards drawn before, drawn later, and not drawn yet all show their game's current state", async () => {
  const [first, deep] = [slugs[0], slugs[150]];
  const bridge = memberBridge({ games, records: [record(first, "1.0"), record(deep, "1.0")] });
  const running = holdInstallsBySlug(bridge);
  const { page, close } = await openShell(bridge);

  // Both updates queued; the first runs, the deep one waits. Then Browse, narrowed and widened again.
  await goTo(page, "updates");
  await page.locator("#update-all-btn").click();
  await bridge.waitForCalls("install_game");
  await goTo(page, "browse");
  await choose(page.locator("#f-status"), "dev");
  await choose(page.locator("#f-status"), "all");
  expect(await pillText(page, first)).toBe("Installing… ✕");
  expect(await card(page, deep).count()).toBe(0);

  // The first update ends: its card plays the new build; the deep one, not drawn, starts.
  running.get(first)!();
  await card(page, first).locator(".pill-play").waitFor();
  expect(await card(page, first).locator(".cv-version").textContent()).toBe("v1.1");
  expect(await card(page, first).locator("[data-update]").count()).toBe(0);
  await bridge.waitForCalls("install_game", 2);
  await progress(bridge, deep, 512 * 2 ** 20, 2 * 2 ** 30);
  await scrollTo(page, deep);
  expect(await pillText(page, deep)).toBe("Installing… ✕");
  expect(await card(page, deep).locator(".cv-progress-label").textContent()).toBe("25% · 512 MB / 2.0 GB");

  // A card drawn by the scroll waits behind the deep one, then runs once that is cancelled by keyboard.
  const later = slugs[140];
  await card(page, later).locator(".pill").click();
  await card(page, later).locator(".pill", { hasText: "Queued ✕" }).waitFor();
  await card(page, deep).locator(".pill").focus();
  await page.keyboard.press("Enter");
  await card(page, later).locator(".pill", { hasText: "Installing… ✕" }).waitFor();
  expect(await pillText(page, deep)).toBe("▶ Play");
  expect(await card(page, deep).locator("[data-update]").textContent()).toBe("↑ Update");
  expect(await card(page, deep).locator(".cv-progress-label").count()).toBe(0);
  // The member's place stays on the card they acted on.
  expect(await page.evaluate(() => document.activeElement?.getAttribute("data-slug"))).toBe(deep);
  await progress(bridge, later, 2 ** 30, 2 * 2 ** 30);
  expect(await card(page, later).locator(".cv-progress-bar").evaluate((el) => (el as HTMLElement).style.width)).toBe(
    "50%",
  );
  running.get(later)!();
  await card(page, later).locator(".pill-play").waitFor();
  await close();
});

it("a store change after a game stopped being new moves its card out of New releases", async () => {
  // Released 14 days less 30 s before the page's clock: new now, not a minute later.
  const leaving = game("leaving", { releaseDate: nowS - 14 * DAY + 30, updatedAt: new Date(NOW).toISOString() });
  const bridge = memberBridge({ games: [leaving, game("staying")] });
  const { page, close } = await openShell(bridge);
  await goTo(page, "browse");
  const headings = () => page.locator(".grid-heading").allTextContents();
  await page.locator(".grid-heading").first().waitFor();
  expect(await headings()).toEqual(["✦ New releases", "Non-NTR"]);
  await page.clock.runFor(60_000);
  await bridge.emit("game-exited", { slug: "staying", platform: "mac" });
  await page.waitForFunction(() => document.querySelectorAll(".grid-heading").length === 1);
  expect(await headings()).toEqual(["Non-NTR"]);
  expect(await page.locator(".grid .cv").evaluateAll((cs) => cs.map((c) => c.getAttribute("data-slug")))).toEqual([
    "leaving",
    "staying",
  ]);
  expect(await card(page, "leaving").getAttribute("class")).not.toContain("cv--fresh");
  await close();
});

it("a store change that regroups Browse keeps the member's scroll place", async () => {
  const leaving = game("leaving", { releaseDate: nowS - 14 * DAY + 30, updatedAt: new Date(NOW).toISOString() });
  const bridge = memberBridge({ games: [leaving, ...games] });
  const { page, close } = await openShell(bridge);
  await goTo(page, "browse");
  await page.locator(".grid-heading").first().waitFor();
  await scrollTo(page, slugs[60]);
  const scrollOf = () => page.locator("#ma").evaluate((el) => el.scrollTop);
  const place = await scrollOf();
  expect(place).toBeGreaterThan(0);
  await page.clock.runFor(60_000);
  await bridge.emit("game-exited", { slug: slugs[0], platform: "mac" });
  await page.waitForFunction(() => document.querySelectorAll(".grid-heading").length === 1);
  expect(await scrollOf()).toBe(place);
  await close();
});
