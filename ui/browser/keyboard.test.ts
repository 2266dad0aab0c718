// A member without a pointer: the sidebar, Home's hero, dialogs and the
// screenshots of a game's page, reached and used with Tab, Enter, Space and Escape.

import type { Page } from "playwright-core";
import { afterAll, expect, it } from "vitest";

import { detailBridge } from "./detail-fixture";
import { closeBrowser, openPage, screenshot } from "./harness";
import { fresh, game, memberBridge, openShell } from "./views-fixture";

afterAll(closeBrowser);

/** What has the focus: its tag, id, classes and data-nav, and where it sits. */
const focused = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    if (!el || el === document.body) return { what: "body", hiddenSlide: false, dialog: false, ring: "" };
    const style = getComputedStyle(el);
    return {
      what: [el.tagName.toLowerCase(), el.id, el.className, el.dataset.nav ?? ""].join("|"),
      hiddenSlide: !!el.closest(".hero-slide:not(.active)"),
      dialog: !!el.closest(".modal-overlay, .lightbox"),
      ring: el.matches(":focus-visible") ? `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor}` : "",
    };
  });

async function tabUntil(page: Page, want: (what: string) => boolean, key = "Tab"): Promise<string[]> {
  const seen: string[] = [];
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press(key);
    const f = await focused(page);
    seen.push(f.what);
    expect(f.hiddenSlide, `Tab reached a hidden slide: ${f.what}`).toBe(false);
    if (want(f.what)) return seen;
  }
  throw new Error("never reached; focus went " + seen.join(" → "));
}

it("opens the sidebar's tabs with Tab and Enter or Space, showing the theme's focus ring", async () => {
  const { page, close } = await openShell(memberBridge({ games: [game("moth")] }));
  await tabUntil(page, (w) => w.endsWith("|library"));
  expect((await focused(page)).ring).toBe("solid 2px rgb(169, 156, 240)");
  await screenshot(page, "keyboard-sidebar-focus");
  await page.keyboard.press("Enter");
  await page.locator(".tab-header h1, .tab-header h2", { hasText: "Library" }).waitFor();
  expect(await page.locator(".nav-item.active").getAttribute("data-nav")).toBe("library");
  await tabUntil(page, (w) => w.endsWith("|settings"));
  await page.keyboard.press(" ");
  await page.locator("#check-update-btn").waitFor();
  expect(await page.locator(".nav-item.active").getAttribute("data-nav")).toBe("settings");
  await close();
});

it("keeps Home's hidden hero slides out of the tab order", async () => {
  const games = [1, 2, 3].map((d) => game(`fresh-${d}`, fresh(d)));
  const bridge = memberBridge({ games }).on("install_game", () => new Promise(() => {}));
  const { page, close } = await openShell(bridge);
  await page.locator(".hero-slide.active").waitFor();
  const inert = () => page.locator(".hero-slide").evaluateAll((s) => s.map((x) => x.hasAttribute("inert")));
  expect(await inert()).toEqual([false, true, true]);
  await page.locator(".hero-dot").nth(1).click();
  expect(await inert()).toEqual([true, false, true]);
  const title = await page.locator(".hero-slide.active .hero-title").innerText();
  // Back from the dot to the sidebar and forward again, never through a slide not shown.
  const back = await tabUntil(page, (w) => w.includes("nav-item"), "Shift+Tab");
  expect(back.filter((w) => w.includes("hero-action-btn"))).toHaveLength(1);
  await tabUntil(page, (w) => w.includes("hero-action-btn"));
  await page.keyboard.press("Enter");
  const [install] = await bridge.waitForCalls("install_game");
  expect(games.find((g) => g.slug === install.args.slug)?.title).toBe(title);
  await close();
});

it("a dialog takes the focus, keeps Tab inside and gives it back; a screenshot opens by Enter", async () => {
  const ember = game("ember", {
    patchNotes: "Fixed things.",
    screenshots: ["https://x.example/1.png", "https://x.example/2.png"],
  });
  const { page, close } = await openPage(detailBridge([ember]));
  await page.locator('.sidebar .nav-item[data-nav="browse"]').click();
  await page.locator('.cv[data-slug="ember"] .cv-art').click();
  await page.locator(".detail-view").waitFor();

  await page.locator("#detail-notes-btn").click();
  await page.locator(".modal-overlay .modal").waitFor();
  expect((await focused(page)).dialog).toBe(true);
  for (const key of ["Tab", "Tab", "Tab", "Shift+Tab", "Shift+Tab"]) {
    await page.keyboard.press(key);
    expect((await focused(page)).dialog, `focus left the dialog after ${key}`).toBe(true);
  }
  await page.keyboard.press("Escape");
  await page.locator(".modal-overlay").waitFor({ state: "detached" });
  expect((await focused(page)).what).toMatch(/^button\|detail-notes-btn\|/);
  await page.keyboard.press("Enter");
  await page.locator(".modal-overlay .modal").waitFor();
  await page.keyboard.press("Escape");
  await page.locator(".modal-overlay").waitFor({ state: "detached" });

  await tabUntil(page, (w) => w.includes("media-thumb"));
  expect((await focused(page)).ring).toContain("solid 2px");
  await page.keyboard.press("Tab");
  await page.keyboard.press("Enter");
  await page.locator(".lightbox").waitFor();
  expect(await page.locator(".lightbox img").getAttribute("src")).toBe("https://x.example/2.png");
  expect((await focused(page)).dialog).toBe(true);
  await page.keyboard.press("Escape");
  await page.locator(".lightbox").waitFor({ state: "detached" });
  expect(await page.evaluate(() => document.activeElement?.getAttribute("alt"))).toBe("Screenshot 2");
  await close();
});
