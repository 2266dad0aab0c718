import type { Page } from "playwright-core";
import { afterAll, expect, it } from "vitest";
import { closeBrowser } from "./harness";
import { DAY, game, goTo, holdInstalls, holdInstallsBySlug, memberBridge, NOW, openShell, progress, record } from "./views-fixture";

afterAll(closeBrowser);

const COUNT = 1000;
const WALK = 100; // cards walked by Tab: a chunk is 14, so seven ends are passed
const nowS = NOW / 1000;

// 1,000 games released within the last days, newest first by index.
function freshGames() {
  return Array.from({ length: COUNT }, (_, i) => {
    const slug = `g-${String(i).padStart(4, "0")}`;
    return game(slug, {
      releaseDate: nowS - DAY - i * 60,
      updatedAt: new Date(NOW - DAY * 1000 - i * 60_000).toISOString(),
      version: "1.1",
      versionsNewestFirst: ["1.1", "1.0"],
    });
  });
}
const slugs = freshGames().map((g) => g.slug);

const shelf = (page: Page) => page.locator(".shelf").filter({ hasText: "✦ New releases" });
const drawnSlugs = (page: Page) =>
  shelf(page)
    .locator(".cv[data-slug]")
    .evaluateAll((cards) => cards.map((c) => c.getAttribute("data-slug")));

it("a 1,000-game shelf shows every card to the wheel, and Tab walks on past each chunk", async () => {
  const bridge = memberBridge({ games: freshGames() });
  const { page, close } = await openShell(bridge);
  await shelf(page).locator(".cv").first().waitFor();
  expect(await shelf(page).locator(".shelf-count").textContent()).toBe(String(COUNT));
  expect((await drawnSlugs(page)).length).toBeLessThan(COUNT);

  // Scrolling sideways with the wheel over the row draws the rest.
  const row = await shelf(page).locator(".shelf-row").boundingBox();
  await page.mouse.move(row!.x + row!.width / 2, row!.y + row!.height / 2);
  const cards = shelf(page).locator(".cv[data-slug]");
  for (let i = 0; i < 400 && (await cards.count()) < COUNT; i++) await page.mouse.wheel(3000, 0);
  expect(await drawnSlugs(page)).toEqual(slugs);
  const last = shelf(page).locator(`.cv[data-slug="${slugs[COUNT - 1]}"]`);
  await last.scrollIntoViewIfNeeded();
  expect(await last.isVisible()).toBe(true);

  // Afresh: Tab walks from the first card over several chunks' ends, one game at a time.
  await goTo(page, "browse");
  await goTo(page, "home");
  await page.evaluate(() => {
    const seen: Array<string | null> = ((window as unknown as { seen: typeof seen }).seen = []);
    document.addEventListener("focusin", (e) => seen.push((e.target as Element).getAttribute("data-slug")));
  });
  await shelf(page).locator(".cv").first().focus();
  for (let i = 1; i < WALK; i++) await page.keyboard.press("Tab");
  const seen = await page.evaluate(() => (window as unknown as { seen: string[] }).seen);
  expect(seen).toEqual(slugs.slice(0, WALK));
  await page.keyboard.press("Enter");
  await page.locator(".detail-title").waitFor();
  expect(await page.locator(".detail-title").textContent()).toBe("G 0099");
  await close();
}, 600_000);

it("progress reaches the card of a game that scrolls in after its install started", async () => {
  const target = slugs[900];
  const bridge = memberBridge({ games: freshGames(), records: [record(target, "1.0")] });
  const finish = holdInstalls(bridge);
  const { page, close } = await openShell(bridge);
  await goTo(page, "updates");
  await page.locator(`.btn-update[data-slug="${target}"]`).click();
  await bridge.waitForCalls("install_game");
  await progress(bridge, target, 512 * 2 ** 20, 2 * 2 ** 30);

  await goTo(page, "home");
  await shelf(page).locator(".cv").first().waitFor();
  expect(await drawnSlugs(page)).not.toContain(target);
  const card = shelf(page).locator(`.cv[data-slug="${target}"]`);
  const row = await shelf(page).locator(".shelf-row").boundingBox();
  await page.mouse.move(row!.x + row!.width / 2, row!.y + row!.height / 2);
  for (let i = 0; i < 400 && (await card.count()) === 0; i++) await page.mouse.wheel(3000, 0);
  expect(await card.locator(".cv-progress-label").textContent()).toBe("25% · 512 MB / 2.0 GB");

  await progress(bridge, target, 2 ** 30, 2 * 2 ** 30);
  expect(await card.locator(".cv-progress-bar").evaluate((el) => (el as HTMLElement).style.width)).toBe(
    "50%",
  );
  expect(await card.locator(".cv-progress-label").textContent()).toBe("50% · 1.0 GB / 2.0 GB");
  finish[0]();
  await card.locator(".pill-play").waitFor();
  await close();
});

it("a cover is painted by the time its card comes into sight, down the page and along a shelf", async () => {
  const cover = (slug: string) => `https://art.example/${slug}.png`;
  const older = Array.from({ length: 40 }, (_, i) => game(`old-${i}`, { cover: cover(`old-${i}`) }));
  const games = [...freshGames().map((g) => ({ ...g, cover: cover(g.slug) })), ...older];
  const { page, close } = await openShell(memberBridge({ games }));
  await shelf(page).locator(".cv").first().waitFor();
  // The covers of the cards inside the window's bounds that have no picture yet.
  const bare = () =>
    page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>("#ma .cv-art-bg[data-bg]")]
        .filter((el) => {
          const r = el.getBoundingClientRect();
          const row = el.closest(".shelf-row")!.getBoundingClientRect();
          const across = r.right > row.left && r.left < row.right;
          return across && r.bottom > 0 && r.top < innerHeight && !el.style.backgroundImage;
        })
        .map((el) => el.dataset.bg),
    );
  await expect.poll(bare).toEqual([]);

  // Along the long shelf by the wheel, past several chunks.
  const row = await shelf(page).locator(".shelf-row").boundingBox();
  await page.mouse.move(row!.x + row!.width / 2, row!.y + row!.height / 2);
  for (let i = 0; i < 5; i++) {
    await page.mouse.wheel(1500, 0);
    await expect.poll(bare).toEqual([]);
  }
  // Down to the last shelf.
  const last = page.locator(".shelf").filter({ hasText: "✓ Available content" });
  await page.mouse.move(row!.x + row!.width / 2, 40);
  const inSight = () => last.evaluate((el) => el.getBoundingClientRect().top < innerHeight);
  for (let i = 0; i < 20 && !(await inSight()); i++) await page.mouse.wheel(0, 600);
  expect(await inSight()).toBe(true);
  await expect.poll(bare).toEqual([]);
  const first = last.locator(".cv-art-bg").first();
  const painted = await first.evaluate((el) => (el as HTMLElement).style.backgroundImage);
  expect(painted).toBe(`url("${cover("old-0")}")`);
  await close();
});

it("on Home, a card a shelf drew as it scrolled follows its game's changes in place", async () => {
  // Past the hero's five: these games change no slide and stay on the New releases shelf.
  const [near, far] = [slugs[10], slugs[200]];
  const bridge = memberBridge({ games: freshGames() });
  const running = holdInstallsBySlug(bridge);
  const { page, close } = await openShell(bridge);
  const pill = (slug: string) => shelf(page).locator(`.cv[data-slug="${slug}"] .pill`);
  await pill(near).click();
  await pill(near).filter({ hasText: "Installing… ✕" }).waitFor();

  const row = await shelf(page).locator(".shelf-row").boundingBox();
  await page.mouse.move(row!.x + row!.width / 2, row!.y + row!.height / 2);
  for (let i = 0; i < 400 && (await pill(far).count()) === 0; i++) await page.mouse.wheel(3000, 0);
  await shelf(page).locator(`.cv[data-slug="${far}"]`).scrollIntoViewIfNeeded();
  await pill(far).click();
  await pill(far).filter({ hasText: "Queued ✕" }).waitFor();
  // Cancelling the running one starts the waiting one; both cards follow.
  running.get(near)!("cancelled");
  await pill(far).filter({ hasText: "Installing… ✕" }).waitFor();
  expect(await pill(near).textContent()).toBe("Install");
  await progress(bridge, far, 512 * 2 ** 20, 2 * 2 ** 30);
  expect(await shelf(page).locator(`.cv[data-slug="${far}"] .cv-progress-label`).textContent()).toBe(
    "25% · 512 MB / 2.0 GB",
  );
  running.get(far)!("cancelled");
  await shelf(page).locator(`.cv[data-slug="${far}"] .pill-install`).waitFor();
  await close();
}, 600_000);
