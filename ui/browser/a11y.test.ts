// What assistive technology is told: every select and every dialog has a name,
// and no element carries an attribute its role forbids, checked by axe-core in
// the page on every view and with every dialog open.

import { readFile } from "node:fs/promises";
import { createRequire } from "node:module";
import type { Page } from "playwright-core";
import { afterAll, expect, it } from "vitest";

import { detailBridge, twoReviews, twoTargets } from "./detail-fixture";
import { closeBrowser, openPage } from "./harness";
import { game, goTo, record } from "./views-fixture";

afterAll(closeBrowser);

const AXE = readFile(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const RULES = ["select-name", "aria-dialog-name", "aria-prohibited-attr"];

/** The rules' violations in the page as it stands: rule, then the elements. */
async function violations(page: Page): Promise<string[]> {
  if (!(await page.evaluate(() => "axe" in window))) await page.addScriptTag({ content: await AXE });
  return page.evaluate(async (rules) => {
    const axe = (window as unknown as { axe: typeof import("axe-core") }).axe;
    const result = await axe.run(document, { runOnly: { type: "rule", values: rules } });
    return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
  }, RULES);
}

const moth = game("moth", {
  patchNotes: "Fixed things.",
  screenshots: ["https://x.example/1.png", "https://x.example/2.png"],
});

it("names every select and dialog of every view", async () => {
  let checks = 0;
  const bridge = detailBridge([moth, game("ember")], [record("moth", "1.0")])
    .on("get_reviews", twoReviews)
    .on("launch_targets", twoTargets)
    .on("sprite_published_get", null)
    .on("sprite_manifest_get", null)
    .on("check_update", () => ({
      updateAvailable: checks++ > 0,
      version: "0.9.0",
      notes: "",
      mode: "installer",
      downloadUrl: "",
    }));
  const { page, close } = await openPage(bridge);
  await page.locator(".app-shell").waitFor();

  const found: Record<string, string[]> = {};
  for (const tab of ["home", "browse", "library", "calendar", "updates", "downloads", "sprites", "settings"]) {
    await goTo(page, tab);
    await page.locator(`.nav-item.active[data-nav="${tab}"]`).waitFor();
    await page.locator(tab === "sprites" ? ".sprite-empty-lead" : "#ma h1, #ma h2").first().waitFor();
    found[tab] = await violations(page);
  }

  await goTo(page, "library");
  await page.locator('.cv[data-slug="moth"] .cv-art').click();
  await page.locator("#arch-select").waitFor();
  await page.locator("#rev-fpersp").waitFor();
  found["game page"] = await violations(page);

  // Each dialog is named after its heading; the image viewer after its picture.
  const dialogs: Array<[string, string, (p: Page) => Promise<void>]> = [
    ["patch notes", "Moth — v1.0 patch notes", (p) => p.locator("#detail-notes-btn").click()],
    ["confirmation", "Uninstall Moth?", (p) => p.locator("#uninstall-btn").click()],
    ["rating", "Moth", (p) => p.locator(".rev-rate").click()],
    ["image viewer", "Screenshot 2", (p) => p.locator('.media-thumb[alt="Screenshot 2"]').click()],
  ];
  for (const [what, name, open] of dialogs) {
    await open(page);
    await page.getByRole("dialog", { name, exact: true }).waitFor();
    found[what] = await violations(page);
    await page.keyboard.press("Escape");
    await page.locator(".modal-overlay, .lightbox").waitFor({ state: "detached" });
  }
  await goTo(page, "settings");
  await page.locator("#check-update-btn").click();
  await page.getByRole("dialog", { name: "Update available", exact: true }).waitFor();
  found["update offer"] = await violations(page);

  expect(found).toEqual(Object.fromEntries(Object.keys(found).map((k) => [k, []])));
  await close();
});
