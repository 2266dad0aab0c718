import type { Page } from "playwright-core";
import { afterAll, describe, expect, it } from "vitest";

import { choose, closeBrowser, CommandError, openPage, screenshot } from "./harness";
import { detailBridge, noReviews } from "./detail-fixture";
import { game, record } from "./views-fixture";

afterAll(closeBrowser);

const games = [game("lantern-keep", { displayVersion: "1.2 Beta" }), game("salt")];
const installs = [record("lantern-keep", "1.2.0"), record("salt", "1.1.0")];

async function booted(storage?: Record<string, string>) {
  const bridge = detailBridge(games, installs).on("submit_review", null);
  const opened = await openPage(bridge, { storage });
  await opened.page.locator(".nav-item").first().waitFor();
  return opened;
}

const exited = (page: Page, slug: string) =>
  page.evaluate(
    (s) => (window.__BRINDLEMOTH__ as unknown as { __emit(e: string, p: unknown): void }).__emit(
      "game-exited",
      { slug: s, platform: "mac" },
    ),
    slug,
  );

// The status line's text colour as drawn, beside the theme's tokens.
const statusColour = (page: Page) =>
  page.evaluate(() => {
    const colourOf = (token: string) => {
      const probe = document.body.appendChild(document.createElement("span"));
      probe.style.color = `var(${token})`;
      const colour = getComputedStyle(probe).color;
      probe.remove();
      return colour;
    };
    const drawn = getComputedStyle(document.querySelector(".rate-overlay .rate-status")!).color;
    const token = ["--gold-bright", "--danger", "--success"].find((t) => colourOf(t) === drawn);
    return token ?? drawn;
  });

const skipKeys = (page: Page) =>
  page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith("zrk_rateskip:")).sort());

describe("rate-on-close prompt", () => {
  it("offers the installed version once; each way of dismissing skips it", async () => {
    const { page, bridge, close } = await booted();
    for (const [slug, dismiss] of [
      ["lantern-keep", "button"],
      ["salt", "escape"],
    ] as const) {
      await exited(page, slug);
      const modal = page.locator(".rate-overlay.show .rate-modal");
      await modal.waitFor();
      if (slug === "lantern-keep") {
        expect(await modal.locator(".rate-vchip").innerText()).toBe("1.2 Beta");
        expect(await modal.locator(".rate-dismiss").innerText()).toBe("Not now");
        expect(await modal.locator(".rate-hint").innerText()).toBe("Tap a star to rate");
        expect(await modal.locator(".rate-remove").count()).toBe(0);
        await screenshot(page, "rate-on-close");
      }
      if (dismiss === "button") await modal.locator(".rate-dismiss").click();
      else await page.keyboard.press("Escape");
      await page.locator(".rate-overlay").waitFor({ state: "detached" });
    }
    expect(await skipKeys(page)).toEqual(["zrk_rateskip:lantern-keep@1.2.0", "zrk_rateskip:salt@1.1.0"]);
    const asked = bridge.callsOf("get_reviews").length;
    await exited(page, "salt");
    await exited(page, "lantern-keep");
    await page.waitForTimeout(0);
    expect(bridge.callsOf("get_reviews").length).toBe(asked);
    expect(await page.locator(".rate-overlay").count()).toBe(0);
    await close();
  });

  it("is not offered when switched off, already reviewed, unknown or not installed", async () => {
    const { page, bridge, close } = await booted({ zrk_rate_on_close: "0" });
    await exited(page, "lantern-keep");
    await page.evaluate(() => localStorage.setItem("zrk_rate_on_close", "1"));
    bridge.on("get_reviews", {
      ...noReviews,
      mine: [{ version: "1.2.0", displayVersion: "", rating: 4, reviewText: "", perspective: "All Perspectives" }],
    });
    await exited(page, "lantern-keep");
    await bridge.waitForCalls("get_reviews");
    await exited(page, "nobody");
    bridge.on("get_reviews", () => {
      throw new CommandError("HTTP status server error (500 Internal Server Error)");
    });
    await exited(page, "salt");
    await bridge.waitForCalls("get_reviews", 2);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    expect(await page.locator(".rate-overlay").count()).toBe(0);
    expect(await skipKeys(page)).toEqual([]);
    await close();
  });

  it("Escape closes the emote picker alone; the next one dismisses the prompt", async () => {
    const { page, close } = await booted();
    await exited(page, "salt");
    const modal = page.locator(".rate-overlay.show .rate-modal");
    await modal.waitFor();
    await modal.locator("#rate-text").click();
    await page.keyboard.type("Worth it ");
    await modal.locator(".rate-emote").click();
    await page.locator(".emote-pop .emote-search:focus").waitFor();
    await page.keyboard.press("Escape");
    await page.locator(".emote-pop").waitFor({ state: "detached" });
    expect(await page.locator(".rate-overlay.show").count()).toBe(1);
    expect(await modal.locator("#rate-text").inputValue()).toBe("Worth it ");
    expect(await skipKeys(page)).toEqual([]);
    expect(await page.evaluate(() => document.activeElement?.className)).toBe("rate-emote");
    await page.keyboard.press("Escape");
    await page.locator(".rate-overlay").waitFor({ state: "detached" });
    expect(await skipKeys(page)).toEqual(["zrk_rateskip:salt@1.1.0"]);
    await close();
  });

  it("a click outside the dialog dismisses it too", async () => {
    const { page, close } = await booted();
    await exited(page, "salt");
    await page.locator(".rate-overlay.show").waitFor();
    await page.mouse.click(5, 5);
    await page.locator(".rate-overlay").waitFor({ state: "detached" });
    expect(await skipKeys(page)).toEqual(["zrk_rateskip:salt@1.1.0"]);
    await close();
  });

  it("a review saved from it shows at once on the game's page and card", async () => {
    const reviewed = {
      summary: { avg: 3.5, ratingCount: 2, reviewCount: 1 },
      reviews: [{ author: "Member", rating: 4, reviewText: "Lovely.", gameVersion: "1.2.0", perspective: "All Perspectives", createdAt: 1 }],
      mine: [{ version: "1.2.0", displayVersion: "", rating: 4, reviewText: "Lovely.", perspective: "All Perspectives" }],
      distribution: [0, 0, 1, 1, 0],
    };
    let answer: unknown = { ...noReviews, summary: { avg: 3, ratingCount: 1, reviewCount: 0 }, distribution: [0, 0, 1, 0, 0] };
    const rated = [game("lantern-keep", { rating: { avg: 3, ratingCount: 1, reviewCount: 0 } })];
    const bridge = detailBridge(rated, installs)
      .on("get_reviews", () => answer)
      .on("submit_review", () => {
        answer = reviewed;
        return null;
      });
    const { page, close } = await openPage(bridge);
    await page.locator('.sidebar .nav-item[data-nav="library"]').click();
    const rate = page.locator('.cv[data-slug="lantern-keep"] .cv-rate');
    expect(await rate.innerText()).toBe("3.0");
    await page.locator('.cv[data-slug="lantern-keep"] .cv-art').click();
    await page.locator(".detail-reviews .ov").waitFor();
    expect(await page.locator(".rev-rate").innerText()).toBe("Rate this game");

    await exited(page, "lantern-keep");
    const modal = page.locator(".rate-overlay.show .rate-modal");
    await modal.locator('.star-btn[data-star="4"]').click();
    await modal.locator("#rate-text").click();
    await page.keyboard.type("Lovely.");
    await modal.locator(".rate-save").click();
    await page.locator(".rate-overlay").waitFor({ state: "detached" });
    await expect.poll(() => page.locator(".rev-rate").innerText()).toBe("Edit your review");
    expect(await page.locator(".rev-count").innerText()).toBe("1 review");
    expect(await page.locator(".ov-count").innerText()).toBe("2 ratings");
    expect(await page.locator(".rev-text").innerText()).toBe("Lovely.");
    await page.locator("#detail-back").click();
    expect(await rate.innerText()).toBe("3.5");
    await close();
  });
});

describe("rating dialog", () => {
  it("needs a star, sends the body keys, keeps its input on failure and closes on success", async () => {
    const { page, bridge, close } = await booted();
    await exited(page, "lantern-keep");
    const modal = page.locator(".rate-overlay.show .rate-modal");
    await modal.waitFor();
    await modal.locator(".rate-save").click();
    expect(await modal.locator(".rate-status").innerText()).toBe("Pick a star rating first.");
    expect(await statusColour(page)).toBe("--gold-bright");
    await screenshot(page, "rate-pick-a-star");
    expect(bridge.callsOf("submit_review")).toHaveLength(0);

    await modal.locator('.star-btn[data-star="4"]').hover();
    expect(await modal.locator(".rate-hint").innerText()).toBe("Tap a star to rate");
    await modal.locator('.star-btn[data-star="4"]').click();
    expect(await modal.locator(".rate-hint").innerText()).toBe("Great");
    expect(await modal.locator(".star-input").getAttribute("data-value")).toBe("4");
    await choose(modal.locator("#rate-persp"), "Mystery Perspective");
    await modal.locator("#rate-text").fill("Line one\r\n||twist|| <b>");

    let fail = true;
    bridge.on("submit_review", () => {
      if (fail) throw new CommandError("This game is not unlocked for your tier.");
      return null;
    });
    await modal.locator(".rate-save").click();
    await expect.poll(() => modal.locator(".rate-status").innerText()).toBe(
      "This game is not unlocked for your tier.",
    );
    expect(await statusColour(page)).toBe("--danger");
    expect(await modal.locator("#rate-text").inputValue()).toBe("Line one\n||twist|| <b>");
    fail = false;
    await modal.locator(".rate-save").click();
    await page.locator(".rate-overlay").waitFor({ state: "detached" });
    expect(bridge.callsOf("submit_review").map((c) => c.args)).toEqual([
      {
        slug: "lantern-keep",
        version: "1.2.0",
        rating: 4,
        text: "Line one\n||twist|| <b>",
        perspective: "Mystery Perspective",
      },
      {
        slug: "lantern-keep",
        version: "1.2.0",
        rating: 4,
        text: "Line one\n||twist|| <b>",
        perspective: "Mystery Perspective",
      },
    ]);
    // A saved review sets no skip flag.
    expect(await skipKeys(page)).toEqual([]);
    await close();
  });

  it("the emote picker inserts at the caret, filters, and closes on a press outside", async () => {
    const { page, close } = await booted();
    await exited(page, "salt");
    const modal = page.locator(".rate-overlay.show .rate-modal");
    await modal.waitFor();
    const area = modal.locator("#rate-text");
    await area.fill("ab");
    await page.keyboard.press("Shift+ArrowLeft");
    await modal.locator(".rate-emote").click();
    const pop = page.locator(".emote-pop");
    await pop.waitFor();
    expect(await pop.locator(".emote-search").getAttribute("placeholder")).toBe("Search 155 emotes…");
    expect(await pop.locator(".emote-pick").count()).toBe(155);
    await pop.locator(".emote-search").fill("  cat ");
    expect(await pop.locator(".emote-pick").evaluateAll((els) => els.map((e) => e.getAttribute("data-name")))).toEqual([
      "Cat_Blep",
      "Cat_Loaf",
      "Cat_Stretch",
      "Fish_Catch",
    ]);
    await screenshot(page, "emote-picker");
    await pop.locator('.emote-pick[data-name="Cat_Loaf"]').click();
    expect(await area.inputValue()).toBe("a:Cat_Loaf:");
    expect(await area.evaluate((el: HTMLTextAreaElement) => [el.selectionStart, document.activeElement === el])).toEqual([
      11,
      true,
    ]);
    expect(await pop.count()).toBe(1);
    await modal.locator(".rate-hint").click();
    expect(await pop.count()).toBe(0);
    expect(await page.locator(".rate-overlay.show").count()).toBe(1);
    await modal.locator(".rate-emote").click();
    await pop.waitFor();
    await modal.locator(".rate-emote").click();
    expect(await pop.count()).toBe(0);
    await close();
  });
});
