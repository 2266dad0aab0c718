import { afterAll, expect, it } from "vitest";
import { closeBrowser } from "./harness";
import { entry, fresh, game, holdInstalls, memberBridge, openShell, record, tag, daysAgo, DAY } from "./views-fixture";

afterAll(closeBrowser);

const activeSlide = (page: import("playwright-core").Page) =>
  page.evaluate(() => {
    const slides = [...document.querySelectorAll(".hero-slide")];
    const dots = [...document.querySelectorAll(".hero-dot")];
    return {
      slide: slides.findIndex((s) => s.classList.contains("active")),
      dot: dots.findIndex((d) => d.classList.contains("active")),
      actives: document.querySelectorAll(".hero-slide.active, .hero-dot.active").length,
    };
  });

it("runs the hero: dots, the 6 s timer, a dot click restarting it, and a redraw keeping the slide", async () => {
  const games = [1, 2, 3, 4, 5, 6].map((d) => game(`fresh-${d}`, fresh(d)));
  const bridge = memberBridge({ games, records: [record("fresh-6", "1.0")] });
  const installs = holdInstalls(bridge);
  const { page, close } = await openShell(bridge);
  await page.locator(".hero-slide.active").waitFor();
  expect(await page.locator(".hero-slide").count()).toBe(5);
  expect(await page.locator(".hero-dot").evaluateAll((d) => d.map((x) => x.getAttribute("aria-label"))))
    .toEqual(["Slide 1", "Slide 2", "Slide 3", "Slide 4", "Slide 5"]);
  expect(await page.locator(".shelf-row").first().locator(".cv").count()).toBe(6);
  expect((await activeSlide(page)).actives).toBe(2);
  // The timer may have stepped while the page booted; the first dot brings slide 1 back.
  await page.locator(".hero-dot").nth(0).click();
  expect(await activeSlide(page)).toEqual({ slide: 0, dot: 0, actives: 2 });
  expect(await page.locator(".hero-slide.active .hero-ribbon").textContent()).toBe(
    "✦ JUST DROPPEDv1.0 · Yesterday",
  );

  await page.clock.runFor(3000);
  await page.locator(".hero-dot").nth(2).click();
  expect(await activeSlide(page)).toEqual({ slide: 2, dot: 2, actives: 2 });
  await page.clock.runFor(5900);
  expect((await activeSlide(page)).slide).toBe(2);
  await page.clock.runFor(100);
  expect((await activeSlide(page)).slide).toBe(3);
  await page.clock.runFor(6000);
  expect((await activeSlide(page)).slide).toBe(4);

  // A store change that leaves every slide and shelf as it was still restarts the timer.
  await page.clock.runFor(3000);
  await bridge.emit("game-exited", { slug: "fresh-6", platform: "mac" });
  await page.clock.runFor(5900);
  expect((await activeSlide(page)).slide).toBe(4);

  // A store change of the shown slide redraws Home and keeps slide 5 shown; then the carousel wraps.
  await tag(page, ".hero-carousel", "before");
  await page.locator(".hero-slide.active .hero-action-btn").click();
  await page.locator(".hero-carousel:not([data-test-tag])").waitFor();
  expect(await page.locator(".hero-slide.active .hero-action-btn").textContent()).toBe("Installing…");
  expect(await activeSlide(page)).toEqual({ slide: 4, dot: 4, actives: 2 });
  await page.clock.runFor(6000);
  expect((await activeSlide(page)).slide).toBe(0);
  installs.forEach((finish) => finish());
  await close();
});

it("rests the carousel on its slide while the member is in another window", async () => {
  const games = [1, 2, 3].map((d) => game(`fresh-${d}`, fresh(d)));
  const { page, close } = await openShell(memberBridge({ games }));
  // Playwright makes every page look focused unless told otherwise.
  const session = await page.context().newCDPSession(page);
  await session.send("Emulation.setFocusEmulationEnabled", { enabled: false });
  await page.bringToFront();
  await expect.poll(() => page.evaluate(() => document.hasFocus())).toBe(true);
  await page.locator(".hero-dot").nth(1).click();

  const elsewhere = await page.context().newPage();
  await elsewhere.bringToFront();
  await expect.poll(() => page.evaluate(() => document.hasFocus())).toBe(false);
  await page.clock.runFor(30_000);
  expect((await activeSlide(page)).slide).toBe(1);

  // Back in the window, the next slide comes a full period later.
  await page.bringToFront();
  await expect.poll(() => page.evaluate(() => document.hasFocus())).toBe(true);
  await page.clock.runFor(5900);
  expect((await activeSlide(page)).slide).toBe(1);
  await page.clock.runFor(100);
  expect((await activeSlide(page)).slide).toBe(2);
  await elsewhere.close();
  await close();
});

it("a hero slide has its banner whenever it is shown, and at once when the pointer reaches the carousel", async () => {
  const games = [1, 2, 3].map((d) => game(`fresh-${d}`, { ...fresh(d), banner: `https://art.example/b${d}.png` }));
  const painted = (page: import("playwright-core").Page) =>
    page.locator(".hero-slide").evaluateAll((slides) =>
      slides.map((s) => (s as HTMLElement).style.backgroundImage !== ""),
    );
  const first = await openShell(memberBridge({ games }));
  await expect.poll(async () => (await painted(first.page))[0]).toBe(true);
  for (let turn = 1; turn <= 3; turn++) {
    await first.page.clock.runFor(6000);
    const { slide } = await activeSlide(first.page);
    expect((await painted(first.page))[slide]).toBe(true);
  }
  await first.close();

  const second = await openShell(memberBridge({ games }));
  await second.page.locator(".hero-slide.active").waitFor();
  await second.page.locator(".hero-carousel").hover();
  await expect.poll(() => painted(second.page)).toEqual([true, true, true]);
  await second.close();
});

it("shows one slide without dots or timer, and no carousel without recent games", async () => {
  const games = [game("recent", { updatedAt: daysAgo(2) }), game("older", { updatedAt: daysAgo(20) })];
  const bridge = memberBridge({ games: [games[0], game("old", { updatedAt: daysAgo(40) })] });
  const { page, close } = await openShell(bridge);
  await page.locator(".hero-slide.active").waitFor();
  expect(await page.locator(".hero-slide").count()).toBe(1);
  expect(await page.locator(".hero-dots").count()).toBe(0);
  expect(await page.locator(".hero-ribbon").textContent()).toBe("RECENTLY UPDATEDv1.0");
  await page.clock.runFor(13_000);
  expect(await page.locator(".hero-slide.active").count()).toBe(1);
  await close();

  const empty = memberBridge({ games: [] });
  const second = await openShell(empty);
  await second.page.locator(".home-scroll").waitFor();
  expect(await second.page.locator(".hero-carousel").count()).toBe(0);
  expect(await second.page.locator(".home-scroll").textContent()).toBe("No games available yet. Try Refresh.");
  await second.close();
});

it("fills each shelf with its own games and order; Coming soon has one card per game", async () => {
  const games = [
    game("new-release", fresh(3)),
    game("update-ready", { version: "1.1", versionsNewestFirst: ["1.1", "1.0"], updatedAt: daysAgo(40) }),
    game("installed", { updatedAt: daysAgo(50) }),
    game("tier-nine", { unlocked: false, requiredTier: 9 }),
    game("tier-three", { unlocked: false, requiredTier: 3 }),
    game("free-to-get", { updatedAt: daysAgo(45) }),
  ];
  const calendar = [
    entry("tier-nine", 90_000, { title: "Tier Nine", version: "2.1" }),
    entry("tier-nine", 7200, { title: "Tier Nine", version: "2.0" }),
    entry("released", 0),
    entry("free-to-get", 3 * DAY, { title: "Free", tier: 0 }),
  ];
  const records = [record("update-ready", "1.0"), record("installed", "1.0")];
  const bridge = memberBridge({ games, records, calendar });
  const { page, close } = await openShell(bridge);
  await page.locator(".shelf").first().waitFor();
  const shelves = await page.locator(".shelf").evaluateAll((list) =>
    list.map((s) => ({
      head: s.querySelector(".shelf-head h2")?.textContent,
      goto: s.querySelector(".shelf-seeall")?.getAttribute("data-goto"),
      cards: [...s.querySelectorAll(".cv")].map(
        (c) => c.getAttribute("data-slug") ?? c.getAttribute("aria-label"),
      ),
    })),
  );
  expect(shelves).toEqual([
    { head: "✦ New releases1", goto: "browse", cards: ["new-release"] },
    { head: "↑ Updates ready1", goto: "updates", cards: ["update-ready"] },
    { head: "▶ Installed1", goto: "browse", cards: ["installed"] },
    { head: "🔒 Unlock more — higher tiers2", goto: "browse", cards: ["tier-three", "tier-nine"] },
    {
      head: "🗓 Coming soon2",
      goto: "calendar",
      cards: ["Upcoming: Tier Nine v2.0, in 2h, $4 tier", "Upcoming: Free v2.0, in 3d, $0 tier"],
    },
    { head: "✓ Available content1", goto: "browse", cards: ["free-to-get"] },
  ]);
  expect(await page.locator(".cv--soon .cv-soon-when-num").first().textContent()).toBe("in 2h");
  expect(await page.locator(".shelf-head--new").count()).toBe(1);

  await page.locator('.shelf-seeall[data-goto="calendar"]').click();
  await bridge.waitForCalls("get_calendar", 2);
  await page.locator(".nav-item.active[data-nav='calendar']").waitFor();
  await close();
});

it("runs the hero's buttons: the locked slide upgrades, the other installs or shows patch notes", async () => {
  const games = [
    game("locked-fresh", { ...fresh(1), unlocked: false, requiredTier: 9 }),
    game("open-fresh", { ...fresh(2), patchNotes: "Fixed <b>bugs</b>" }),
  ];
  const bridge = memberBridge({ games }).on("install_game", () => new Promise(() => {}));
  const { page, close } = await openShell(bridge);
  const first = page.locator(".hero-slide").nth(0);
  await first.waitFor();
  expect(await first.getAttribute("class")).toContain("hero--locked");
  expect(await first.locator(".hero-ribbon").textContent()).toBe("🔒 UNLOCK AT $10 TIERv1.0");
  const main = first.locator(".hero-action-btn");
  expect(await main.getAttribute("class")).toContain("btn-gold");
  expect(await main.textContent()).toBe("⬆ Upgrade to $10 to unlock");
  await main.click();
  const [open] = await bridge.waitForCalls("plugin:opener|open_url");
  expect(String(open.args.url)).toMatch(/\/join\/patreon$/);
  expect(await page.locator(".nav-item.active[data-nav='home']").count()).toBe(1);

  await page.locator(".hero-dot").nth(1).click();
  const second = page.locator(".hero-slide.active");
  await second.locator(".hero-notes-btn").click();
  expect(await page.locator(".modal .changelog-text").textContent()).toBe("Fixed <b>bugs</b>");
  expect(await page.locator(".modal h3").textContent()).toBe("Open Fresh — v1.0 patch notes");
  await page.keyboard.press("Escape");
  await page.clock.runFor(200);
  expect(await page.locator(".modal").count()).toBe(0);
  await page.locator(".hero-slide.active .hero-action-btn").click();
  await bridge.waitForCalls("install_game");
  await page.locator(".hero-slide.active .hero-action-btn[disabled]").waitFor();
  expect(await page.locator(".hero-slide.active .hero-action-btn").textContent()).toBe("Installing…");
  await close();
});
