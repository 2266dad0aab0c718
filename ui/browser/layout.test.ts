import { afterAll, describe, expect, it } from "vitest";

import { closeBrowser, openPage, screenshot } from "./harness";
import { demoGame, signedInBridge } from "./signed-in";
import { game, memberBridge } from "./views-fixture";

afterAll(closeBrowser);

const box = async (page: import("playwright-core").Page, selector: string) =>
  (await page.locator(selector).boundingBox())!;
const style = (page: import("playwright-core").Page, selector: string, prop: string) =>
  page.locator(selector).evaluate((e, p) => getComputedStyle(e).getPropertyValue(p), prop);

const games = [demoGame("a", { unlocked: false }), demoGame("b")];

describe("window widths", () => {
  it("at 721 px the sidebar stands at the left, 208 px wide, without the top bar", async () => {
    const { page, close } = await openPage(signedInBridge({ games }), { width: 721, height: 800 });
    await page.locator(".app-shell").waitFor();
    const sidebar = await box(page, "#sb");
    expect([sidebar.x, sidebar.y, sidebar.width, sidebar.height]).toEqual([0, 0, 208, 800]);
    expect(await page.locator("#mtb").isHidden()).toBe(true);
    expect((await box(page, "#ma")).x).toBe(208);
    // A hidden badge takes no room.
    expect(await page.locator("#nav-badge-downloads").boundingBox()).toBeNull();
    await screenshot(page, "ui-shell-721");
    await close();
  });

  it("at 720 px the sidebar is a bottom bar and the top bar shows", async () => {
    const { page, close } = await openPage(signedInBridge({ games }), { width: 720, height: 800 });
    await page.locator(".app-shell").waitFor();
    const bar = await box(page, "#sb");
    expect([bar.x, bar.y, bar.width, bar.height]).toEqual([0, 742, 720, 58]);
    const top = await box(page, "#mtb");
    expect([top.y, top.width, top.height]).toEqual([0, 720, 52]);
    expect(await style(page, "#ma", "padding-top")).toBe("52px");
    expect(await style(page, "#ma", "padding-bottom")).toBe("58px");
    expect(await page.locator(".sidebar-brand").isHidden()).toBe(true);
    expect(await page.locator(".nav-group-label").first().isHidden()).toBe(true);
    expect(await page.locator("#m-upgrade").textContent()).toBe("🔒 1 game locked — upgrade →");
    // Eight items share the bar evenly.
    const items = await page.locator(".nav-item").evaluateAll((els) =>
      els.map((e) => Math.round(e.getBoundingClientRect().width)),
    );
    expect(items).toEqual(Array(8).fill(90));
    await screenshot(page, "ui-shell-720");
    await close();
  });
});

describe("looks", () => {
  it("hidden-images mode blurs the sign-in logo but not the sidebar logo", async () => {
    const bridge = signedInBridge().on("restore_session", false);
    const { page, close } = await openPage(bridge, { storage: { zrk_hide_spoilers: "1" } });
    await page.locator(".login-cat").waitFor();
    await page.waitForFunction(() =>
      getComputedStyle(document.querySelector(".login-cat")!).filter.includes("blur(40px)"),
    );
    // A disabled primary button neither lifts nor brightens on hover.
    await page.locator("#pair").evaluate((b) => ((b as HTMLButtonElement).disabled = true));
    await page.locator("#pair").hover({ force: true });
    await page.waitForFunction(() => getComputedStyle(document.querySelector("#pair")!).opacity === "0.45");
    await page.evaluate(() =>
      Promise.all(
        document.getAnimations().filter((a) => a instanceof CSSTransition).map((a) => a.finished),
      ),
    );
    expect(await style(page, "#pair", "transform")).toBe("none");
    expect(await style(page, "#pair", "filter")).toBe("none");
    await close();

    const shell = await openPage(signedInBridge({ games }), { storage: { zrk_hide_spoilers: "1" } });
    await shell.page.locator(".app-shell").waitFor();
    expect(await style(shell.page, ".sidebar-logo-img", "filter")).not.toContain("blur");
    await shell.close();
  });
});

describe("what lies over what", () => {
  it("Browse's filter bar covers the badges of the cards scrolled under it", async () => {
    const list = Array.from({ length: 24 }, (_, i) =>
      game(`dev-${i}`, { completed: false, isNtr: true, ntrLevel: 3 }),
    );
    const { page, close } = await openPage(memberBridge({ games: list }));
    await page.locator('.sidebar .nav-item[data-nav="browse"]').click();
    await page.locator(".cv .cv-tag").first().waitFor();
    const bar = await box(page, ".filter-bar");
    const middle = bar.y + bar.height / 2;
    const underBar = () =>
      page.locator(".cv-tl, .cv-tag").evaluateAll(
        (els, y) => els.some((e) => e.getBoundingClientRect().top < y && e.getBoundingClientRect().bottom > y),
        middle,
      );
    // The wheel, in small turns, until some badge lies under the bar's middle.
    await page.mouse.move(bar.x + bar.width / 2, bar.y + bar.height + 200);
    for (let turn = 0; turn < 60 && !(await underBar()); turn++) await page.mouse.wheel(0, 20);
    expect(await underBar()).toBe(true);
    // Every badge point under the bar shows the bar.
    const hits = await page.evaluate(() => {
      const b = document.querySelector(".filter-bar")!.getBoundingClientRect();
      return [...document.querySelectorAll(".cv-tl, .cv-tag")].flatMap((el) => {
        const r = el.getBoundingClientRect();
        const top = Math.max(r.top, b.top);
        const bottom = Math.min(r.bottom, b.bottom);
        if (bottom - top < 2) return [];
        const hit = document.elementFromPoint(r.left + r.width / 2, (top + bottom) / 2);
        return [!!hit?.closest(".filter-bar")];
      });
    });
    expect(hits.length).toBeGreaterThan(0);
    expect(hits.every(Boolean)).toBe(true);
    await screenshot(page, "ui-browse-filter-bar-over-cards");
    await close();
  });

  it("a title without spaces stays inside its box on Home, Browse and the game's page", async () => {
    const long = game("long", { title: "W".repeat(4000), updatedAt: new Date().toISOString() });
    const { page, close } = await openPage(memberBridge({ games: [long] }).on("get_reviews", { summary: { avg: 0, ratingCount: 0 }, reviews: [], mine: [], distribution: [] }).on("launch_targets", []));
    const wide = () =>
      page.evaluate(() => {
        const ma = document.querySelector("#ma")!;
        return [ma.scrollWidth - ma.clientWidth, document.documentElement.scrollWidth - innerWidth];
      });
    await page.locator(".hero-title").waitFor();
    expect(await wide()).toEqual([0, 0]);
    await page.locator('.sidebar .nav-item[data-nav="browse"]').click();
    await page.locator('.cv[data-slug="long"] .cv-art').click();
    await page.locator(".detail-title").waitFor();
    expect(await wide()).toEqual([0, 0]);
    await screenshot(page, "ui-detail-long-title");
    await close();
  });
});

describe("what fits its box", () => {
  const four = game("moth", { screenshots: [1, 2, 3, 4].map((n) => `https://x.example/${n}.png`) });
  const bridge = () =>
    memberBridge({ games: [four] })
      .on("get_reviews", { summary: { avg: 0, ratingCount: 0 }, reviews: [], mine: [], distribution: [] })
      .on("launch_targets", []);

  it("at 1080 × 720 the review box's text never lies under its emote button, however many lines are typed", async () => {
    const { page, close } = await openPage(bridge(), { width: 1080, height: 720 });
    await page.locator('.sidebar .nav-item[data-nav="browse"]').click();
    await page.locator('.cv[data-slug="moth"] .cv-art').click();
    await page.locator(".rev-rate").click();
    const area = page.locator(".rate-overlay.show #rate-text");
    await area.click();
    // A text area shows its text anywhere inside its padding box, scrolled lines included.
    const layout = () =>
      page.locator(".rate-overlay .rate-ta").evaluate((box) => {
        const t = box.querySelector("textarea")!;
        const r = t.getBoundingClientRect();
        const left = r.left + t.clientLeft;
        const top = r.top + t.clientTop;
        const text = { left, top, right: left + t.clientWidth, bottom: top + t.clientHeight };
        const outer = box.getBoundingClientRect();
        const buttons = [...box.querySelectorAll("button")].map((b) => b.getBoundingClientRect());
        return {
          apart: buttons.every(
            (b) => b.top >= text.bottom || b.bottom <= text.top || b.left >= text.right || b.right <= text.left,
          ),
          inBox: buttons.every(
            (b) => b.left >= outer.left && b.right <= outer.right && b.top >= outer.top && b.bottom <= outer.bottom,
          ),
          scrolls: t.scrollHeight > t.clientHeight,
        };
      });
    for (let line = 1; line <= 6; line++) {
      if (line > 1) await page.keyboard.press("Enter");
      await page.keyboard.type(`Line ${line}: the lamps of the keep are lit again`);
      expect(await layout()).toMatchObject({ apart: true, inBox: true });
    }
    expect(await layout()).toEqual({ apart: true, inBox: true, scrolls: true });
    expect((await area.inputValue()).split("\n")).toHaveLength(6);
    await screenshot(page, "ui-review-box-six-lines");
    await close();
  });

  // Four thumbnails overflow the strip sideways at the first two sizes.
  it.each([
    [1080, 720, true],
    [721, 600, true],
    [1920, 1080, false],
  ])("at %i × %i the screenshots scroll only sideways, whole, and the emote grid's columns fit", async (width, height, sideways) => {
    const { page, close } = await openPage(bridge(), { width, height });
    await page.locator('.sidebar .nav-item[data-nav="browse"]').click();
    await page.locator('.cv[data-slug="moth"] .cv-art').click();
    await page.locator(".media-thumb").first().waitFor();
    const strip = await page.locator(".media-strip").evaluate((s) => {
      const top = s.getBoundingClientRect().top + s.clientTop;
      const cut = [...s.querySelectorAll(".media-thumb")].some(
        (t) => t.getBoundingClientRect().bottom > top + s.clientHeight + 0.5,
      );
      return { sideways: s.scrollWidth > s.clientWidth, upright: s.scrollHeight > s.clientHeight, cut };
    });
    expect(strip).toEqual({ sideways, upright: false, cut: false });

    await page.locator(".rev-rate").click();
    await page.locator(".rate-overlay .rate-emote").click();
    await page.locator(".emote-pop .emote-pick").first().waitFor();
    const grid = await page.locator(".emote-grid").evaluate((g) => {
      const right = g.getBoundingClientRect().left + g.clientLeft + g.clientWidth;
      return {
        overflow: g.scrollWidth - g.clientWidth,
        cut: [...g.querySelectorAll(".emote-pick")].some((b) => b.getBoundingClientRect().right > right + 0.5),
      };
    });
    expect(grid).toEqual({ overflow: 0, cut: false });
    await close();
  });
});
