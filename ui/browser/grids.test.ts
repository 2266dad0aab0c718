import { afterAll, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { choose, closeBrowser } from "./harness";
import { fresh, game, goTo, holdInstalls, memberBridge, openShell, progress, record, tag } from "./views-fixture";

afterAll(closeBrowser);

const filterValues = (page: Page) =>
  page.evaluate(() =>
    ["f-status", "f-tier", "f-ntr", "f-sort"].map((id) => (document.getElementById(id) as HTMLSelectElement).value),
  );
const cardSlugs = (page: Page, scope = ".library-scroll") =>
  page.locator(`${scope} .cv`).evaluateAll((cards) => cards.map((c) => c.getAttribute("data-slug")));

const games = [
  game("done-one", { requiredTier: 1, rating: { avg: 3, ratingCount: 2, reviewCount: 0 } }),
  game("dev-ntr", { requiredTier: 3, completed: false, isNtr: true, ntrLevel: 2 }),
  game("dev-plain", { requiredTier: 0, completed: false, rating: { avg: 5, ratingCount: 1, reviewCount: 0 } }),
  game("fresh-ntr", { ...fresh(2), completed: false, isNtr: true, ntrLevel: 1 }),
  game("not-installed", { requiredTier: 9, unlocked: false }),
];
const records = ["done-one", "dev-ntr", "dev-plain"].map((s) => record(s, "1.0"));

it("Library: filters narrow the grid, survive store changes, and reset on every visit and on Refresh", async () => {
  const bridge = memberBridge({ games, records });
  const { page, close } = await openShell(bridge);
  await goTo(page, "library");
  await page.locator(".library-scroll .grid").waitFor();
  expect(await page.locator(".tab-sub").textContent()).toBe("Games installed on this device · 3.");
  expect(await page.locator("#f-tier option").allTextContents()).toEqual(["All", "Free", "$1", "$3"]);
  expect(await cardSlugs(page)).toEqual(["done-one", "dev-ntr", "dev-plain"]);

  await choose(page.locator("#f-status"), "dev");
  await choose(page.locator("#f-sort"), "rated");
  expect(await cardSlugs(page)).toEqual(["dev-plain", "dev-ntr"]);
  await choose(page.locator("#f-ntr"), "3");
  expect(await page.locator(".library-scroll").textContent()).toBe("No games match these filters.");
  await choose(page.locator("#f-ntr"), "all");

  // A store change (a game ends) redraws the view with the same filters.
  await tag(page, ".filter-bar", "old");
  await bridge.emit("game-exited", { slug: "dev-ntr", platform: "mac" });
  await page.locator(".filter-bar:not([data-test-tag])").waitFor();
  expect(await filterValues(page)).toEqual(["dev", "all", "all", "rated"]);
  expect(await cardSlugs(page)).toEqual(["dev-plain", "dev-ntr"]);

  await goTo(page, "browse");
  await goTo(page, "library");
  expect(await filterValues(page)).toEqual(["all", "all", "all", "newest"]);
  await choose(page.locator("#f-tier"), "3");
  expect(await cardSlugs(page)).toEqual(["dev-ntr"]);
  await page.locator("#refresh-btn").click();
  await bridge.waitForCalls("get_library", 2);
  await page.waitForFunction(() => (document.getElementById("f-tier") as HTMLSelectElement)?.value === "all");
  expect(await cardSlugs(page)).toEqual(["done-one", "dev-ntr", "dev-plain"]);
  await close();
});

it("Library without installs shows its empty state and only the All tier", async () => {
  const { page, close } = await openShell(memberBridge({ games }));
  await goTo(page, "library");
  await page.locator(".empty-state").waitFor();
  expect(await page.locator(".empty-state h3").textContent()).toBe("No games installed yet");
  expect(await page.locator("#f-tier option").allTextContents()).toEqual(["All"]);
  expect(await page.locator(".tab-sub").textContent()).toBe("Games installed on this device.");
  await close();
});

it("Browse: groups, a status filter, and cards that open the detail view or queue work", async () => {
  const all = [...games, game("needs-update", { version: "1.1", versionsNewestFirst: ["1.1", "1.0"] })];
  const bridge = memberBridge({ games: all, records: [...records, record("needs-update", "1.0")] });
  const installs = holdInstalls(bridge);
  const { page, close } = await openShell(bridge);
  await goTo(page, "browse");
  await page.locator(".grid-group").first().waitFor();
  const groups = await page.locator(".grid-group").evaluateAll((list) =>
    list.map((g) => [
      g.querySelector(".grid-heading")?.textContent,
      [...g.querySelectorAll(".cv")].map((c) => c.getAttribute("data-slug")),
    ]),
  );
  expect(groups).toEqual([
    ["✦ New releases", ["fresh-ntr"]],
    ["In Development", ["dev-ntr"]],
    ["Non-NTR", ["done-one", "dev-plain", "not-installed", "needs-update"]],
  ]);
  await choose(page.locator("#f-status"), "done");
  expect(await page.locator(".grid-heading").count()).toBe(0);
  expect(await cardSlugs(page)).toEqual(["done-one", "not-installed", "needs-update"]);
  expect(await page.locator(".library-scroll").getAttribute("class")).toContain("filter-enter");

  // The Update badge queues the update and stays on Browse.
  await page.locator('.cv[data-slug="needs-update"] [data-update]').click();
  const [call] = await bridge.waitForCalls("install_game");
  expect(call.args).toMatchObject({ slug: "needs-update", platform: "mac" });
  expect(await page.locator(".filter-bar").count()).toBe(1);

  // The locked pill opens the upgrade page; the card body opens the detail view.
  await page.locator('.cv[data-slug="not-installed"] .pill-upgrade').click();
  await bridge.waitForCalls("plugin:opener|open_url");
  expect(await page.locator(".filter-bar").count()).toBe(1);
  await page.locator('.cv[data-slug="done-one"] .cv-art').click();
  await page.locator(".filter-bar").waitFor({ state: "detached" });
  expect(await page.locator(".nav-item.active").count()).toBe(0);
  expect(await page.locator(".main-area").textContent()).toContain("Done One");

  // Enter on a focused card opens it too.
  await goTo(page, "browse");
  for (let i = 0; i < 60; i++) {
    await page.keyboard.press("Tab");
    if (await page.evaluate(() => document.activeElement?.getAttribute("data-slug") === "dev-plain")) break;
  }
  await page.keyboard.press("Enter");
  await page.locator(".filter-bar").waitFor({ state: "detached" });
  expect(await page.locator(".main-area").textContent()).toContain("Dev Plain");
  installs.forEach((finish) => finish());
  await close();
});

it("a downloading card repaints its bar and label in place", async () => {
  const bridge = memberBridge({ games });
  const installs = holdInstalls(bridge);
  const { page, close } = await openShell(bridge);
  await goTo(page, "browse");
  const card = page.locator('.cv[data-slug="done-one"]');
  await card.locator(".pill").click();
  await bridge.waitForCalls("install_game");
  await card.locator(".cv-progress-label").waitFor();
  expect(await card.locator(".cv-progress-label").textContent()).toBe("0% · 0 B / 0 B");
  await tag(page, '.cv[data-slug="done-one"] .cv-progress-bar', "bar");
  await tag(page, '.cv[data-slug="done-one"] .cv-progress-label', "label");
  await tag(page, '.cv[data-slug="done-one"]', "card");
  for (let i = 1; i <= 4; i++) await progress(bridge, "done-one", i * 128 * 2 ** 20, 2 * 2 ** 30);
  const after = await card.evaluate((el) => ({
    card: (el as HTMLElement).dataset.testTag,
    bar: (el.querySelector(".cv-progress-bar") as HTMLElement).dataset.testTag,
    label: (el.querySelector(".cv-progress-label") as HTMLElement).dataset.testTag,
    width: (el.querySelector(".cv-progress-bar") as HTMLElement).style.width,
    text: el.querySelector(".cv-progress-label")?.textContent,
  }));
  expect(after).toEqual({ card: "card", bar: "bar", label: "label", width: "25%", text: "25% · 512 MB / 2.0 GB" });
  installs[0]();
  await card.locator(".pill-play").waitFor();
  await close();
});
