// A double-click on a control whose first click redraws it with another action:
// the second click must not run that action (cancel the install just started,
// discard the partial files of the one just resumed, post a review twice).

import type { Locator, Page } from "playwright-core";
import { afterAll, expect, it } from "vitest";

import { detailBridge } from "./detail-fixture";
import { closeBrowser, openPage, type StandInBridge } from "./harness";
import { game, goTo, holdInstalls, record } from "./views-fixture";

afterAll(closeBrowser);

const keep = game("lantern-keep", { version: "1.2", versionsNewestFirst: ["1.2"] });

async function openGamePage(page: Page): Promise<void> {
  await goTo(page, "browse");
  await page.locator('.cv[data-slug="lantern-keep"] .cv-art').click();
  await page.locator(".detail-view").waitFor();
}

const primary = (page: Page) => page.locator("#detail-primary-btn");

interface Case {
  case: string;
  installed?: boolean;
  /** Brings the page to the control and answers it; `finish` ends held installs. */
  target: (page: Page, bridge: StandInBridge, finish: Array<(error?: string) => void>) => Promise<Locator>;
  /** The commands the double-click may cause, counted from the start. */
  calls: Record<string, number>;
  shown: (page: Page) => Promise<string>;
  expected: string;
}

const cases: Case[] = [
  {
    case: "⬇ Install on the game page",
    target: async (page) => {
      await openGamePage(page);
      return primary(page);
    },
    calls: { install_game: 1, cancel_install: 0, discard_partial: 0 },
    shown: (page) => primary(page).innerText(),
    expected: "Installing…",
  },
  {
    case: "Install on the card's pill",
    target: async (page) => {
      await goTo(page, "browse");
      return page.locator('.cv[data-slug="lantern-keep"] .pill');
    },
    calls: { install_game: 1, cancel_install: 0, discard_partial: 0 },
    shown: (page) => page.locator('.cv[data-slug="lantern-keep"] .pill').innerText(),
    expected: "Installing… ✕",
  },
  {
    case: "▶ Resume of a paused install",
    target: async (page, bridge, finish) => {
      await openGamePage(page);
      await primary(page).click();
      await bridge.waitForCalls("install_game");
      await page.locator("#detail-pause-btn").click();
      await bridge.waitForCalls("cancel_install");
      finish.shift()!("cancelled");
      await page.locator('#detail-primary-btn:text("▶ Resume")').waitFor();
      return primary(page);
    },
    calls: { install_game: 2, cancel_install: 1, discard_partial: 0 },
    shown: (page) => primary(page).innerText(),
    expected: "Installing…",
  },
  {
    case: "Save of the rating dialog",
    installed: true,
    target: async (page, bridge) => {
      bridge.on("submit_review", () => new Promise(() => {}));
      await page.evaluate(() =>
        (window.__BRINDLEMOTH__ as unknown as { __emit(e: string, p: unknown): void }).__emit(
          "game-exited",
          { slug: "lantern-keep", platform: "mac" },
        ),
      );
      const modal = page.locator(".rate-overlay.show .rate-modal");
      await modal.locator('.star-btn[data-star="4"]').click();
      return modal.locator(".rate-save");
    },
    calls: { submit_review: 1 },
    shown: (page) => page.locator(".rate-status").innerText(),
    expected: "Saving…",
  },
];

it.each(cases)("a double-click on $case runs it once", async ({ installed, target, calls, shown, expected }) => {
  const bridge = detailBridge([keep], installed ? [record("lantern-keep", "1.2")] : []);
  const finish = holdInstalls(bridge);
  const { page, close } = await openPage(bridge);
  await page.locator(".app-shell").waitFor();
  const control = await target(page, bridge, finish);
  await control.dblclick();
  await expect.poll(() => shown(page)).toBe(expected);
  // One round trip through the page: every command its clicks sent has reached the bridge.
  await page.evaluate(() => 0);
  const counts = Object.fromEntries(Object.keys(calls).map((c) => [c, bridge.callsOf(c).length]));
  expect(counts).toEqual(calls);
  await close();
});
