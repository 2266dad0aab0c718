// What the game page, reviews and Settings tests share: a member's boot with
// the answers those views ask for, and reading the one open message dialog.

import type { Page } from "playwright-core";
import type { Game, InstallRecord } from "../src/types";
import type { StandInBridge } from "./harness";
import { memberBridge } from "./views-fixture";

export const noReviews = {
  summary: { avg: 0, ratingCount: 0, reviewCount: 0 },
  reviews: [],
  mine: [],
  distribution: [],
};

/** Two reviews of two versions: enough for both filters of the reviews. */
export const twoReviews = {
  summary: { avg: 4.5, ratingCount: 2, reviewCount: 2 },
  reviews: [
    { author: "Ann", rating: 5, reviewText: "Good.", gameVersion: "1.0", perspective: "All Perspectives", createdAt: 1 },
    { author: "Bo", rating: 4, reviewText: "Fine.", gameVersion: "0.9", perspective: "", createdAt: 2 },
  ],
  mine: [],
  distribution: [0, 0, 0, 1, 1],
};

/** Two launch targets: the game's page offers the Version picker. */
export const twoTargets = [
  { exe: "moth-32.exe", label: "32-bit" },
  { exe: "moth-64.exe", label: "64-bit" },
];

export function detailBridge(games: Game[], records: InstallRecord[] = []): StandInBridge {
  return memberBridge({ games, records })
    .on("get_reviews", noReviews)
    .on("launch_targets", [])
    .on("plugin:app|version", "0.8.14");
}

/** The title and text of the message dialog on top. */
export async function message(page: Page): Promise<[string, string]> {
  const dialog = page.locator(".modal-overlay.show .modal").last();
  await dialog.waitFor();
  return [await dialog.locator("h3").innerText(), await dialog.locator(".modal-body").innerText()];
}

/** Escape closes the dialog on top; waits until it left the document. */
export async function closeDialogs(page: Page): Promise<void> {
  await page.keyboard.press("Escape");
  await page.locator(".modal-overlay").first().waitFor({ state: "detached" });
}

export const storageOf = (page: Page) =>
  page.evaluate(() => Object.fromEntries(Object.entries(localStorage)));
