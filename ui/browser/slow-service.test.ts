// The page under a slow or silent service: an install whose request hangs until
// the native side ends it, and a sign-out while an install runs.

import type { Page } from "playwright-core";
import { afterAll, expect, it } from "vitest";

import { detailBridge } from "./detail-fixture";
import { closeBrowser, openPage, type StandInBridge } from "./harness";
import { game, goTo, holdInstalls } from "./views-fixture";

afterAll(closeBrowser);

const keep = game("lantern-keep");
const salt = game("salt");

async function openGamePage(page: Page, slug: string): Promise<void> {
  await goTo(page, "browse");
  await page.locator(`.cv[data-slug="${slug}"] .cv-art`).click();
  await page.locator(".detail-view").waitFor();
}

/** lantern-keep installing, salt waiting behind it, both held until the test ends them. */
async function twoInstalls(bridge: StandInBridge) {
  const finish = holdInstalls(bridge);
  const opened = await openPage(bridge);
  const { page } = opened;
  await page.locator(".app-shell").waitFor();
  await goTo(page, "browse");
  await page.locator('.cv[data-slug="lantern-keep"] .pill').click();
  await bridge.waitForCalls("install_game");
  await page.locator('.cv[data-slug="salt"] .pill').click();
  await page.locator('.cv[data-slug="salt"] .pill:text("Queued ✕")').waitFor();
  return { ...opened, finish };
}

it("a hung install ends when the native side ends its request; the next game then starts", async () => {
  const bridge = detailBridge([keep, salt]);
  const { page, close, finish } = await twoInstalls(bridge);
  await openGamePage(page, "lantern-keep");
  await page.locator("#detail-primary-btn").click();
  await bridge.waitForCalls("cancel_install");
  expect(await page.locator("#detail-primary-btn").innerText()).toBe("Installing…");

  finish.shift()!("request cancelled");
  await page.locator('#detail-primary-btn:text("⬇ Install v1.0")').waitFor();
  expect(await page.locator(".install-bar-error").count()).toBe(0);
  expect((await bridge.waitForCalls("install_game", 2))[1].args.slug).toBe("salt");

  await openGamePage(page, "salt");
  finish.shift()!("No answer from the service for 60 s");
  await expect
    .poll(() => page.locator(".install-bar-error").innerText())
    .toBe("Install failed: No answer from the service for 60 s");
  expect(await page.locator("#detail-primary-btn").innerText()).toBe("⬇ Install v1.0");
  await close();
});

it("Log out stops the installs first and signs out once the running one ended", async () => {
  const bridge = detailBridge([keep, salt]).on("logout", null);
  const { page, close, finish } = await twoInstalls(bridge);
  const logout = page.locator(".sidebar #logout-btn");
  await logout.click();
  expect(await logout.innerText()).toBe("Signing out…");
  await bridge.waitForCalls("cancel_install");
  expect(bridge.callsOf("logout")).toHaveLength(0);

  finish.shift()!("cancelled");
  await bridge.waitForCalls("logout");
  await bridge.waitForCalls("restore_session", 2); // the page reloaded
  expect(bridge.callsOf("install_game").map((c) => c.args.slug)).toEqual(["lantern-keep"]);
  await close();
});
