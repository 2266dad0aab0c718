// The page under a slow or silent service: the Sprites tab while its lookups
// wait, an install whose request hangs until the native side ends it, and a
// sign-out while an install runs.

import type { Page } from "playwright-core";
import { afterAll, expect, it } from "vitest";

import { detailBridge } from "./detail-fixture";
import { closeBrowser, openPage, type StandInBridge } from "./harness";
import { demoGame, signedInBridge } from "./signed-in";
import { game, goTo, holdInstalls } from "./views-fixture";

afterAll(closeBrowser);

const installed = (slug: string) => ({
  slug,
  installPath: `/games/${slug}`,
  version: "1.0",
  platform: "mac",
  launchExe: null,
});

const manifest = (slug: string) =>
  JSON.stringify({
    manifestVersion: 1,
    gameSlug: slug,
    assets: { archive: "images.rpa", prefix: "images/sprites" },
    characters: [
      {
        id: "wren",
        name: "Wren",
        kind: "composite",
        axes: [{ id: "outfit", label: "Outfit", type: "single", options: [{ id: "a", label: "A", image: "a.png" }] }],
        expressions: [],
      },
    ],
  });

/** Answers of one command that wait until the test gives them, in the order asked. */
function held(bridge: StandInBridge, cmd: string) {
  const waiting: Array<(value: unknown) => void> = [];
  bridge.on(cmd, () => new Promise((ok) => waiting.push(ok)));
  let given = 0;
  return async (value: unknown) => {
    await bridge.waitForCalls(cmd, ++given);
    waiting.shift()!(value);
  };
}

it("the Sprites tab shows at once and fills as the lookups answer", async () => {
  const bridge = signedInBridge({
    games: [demoGame("moth"), demoGame("wren")],
    records: [installed("moth"), installed("wren")],
  }).on("sprite_manifest_get", null);
  const answer = held(bridge, "sprite_published_get");
  const { page, close } = await openPage(bridge);
  await page.locator('.nav-item[data-nav="sprites"]').click();
  expect(await page.locator(".sprite-loading").innerText()).toBe("Looking for sprites…");
  await answer(manifest("moth"));
  await answer(manifest("moth")); // the shown game's manifest, once more
  await page.locator(".sprite-view").waitFor();
  expect(await page.locator(".gp-static .gp-title").innerText()).toBe("moth");
  await answer(manifest("wren"));
  await page.locator("#sprite-game").click();
  await expect
    .poll(() => page.locator(".gp-item").evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.game)))
    .toEqual(["moth", "wren"]);
  await close();
});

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
