import { afterAll, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { closeBrowser } from "./harness";
import { game, goTo, holdInstallsBySlug, memberBridge, openShell, progress, record, tag } from "./views-fixture";

afterAll(closeBrowser);

const update = { version: "1.1", versionsNewestFirst: ["1.1", "1.0"] };
const badge = (page: Page, id: string) =>
  page.locator(`#nav-badge-${id}`).evaluate((b) => ((b as HTMLElement).hidden ? "" : b.textContent));

it("Updates lists unlocked updates; Update all queues them in order and the badge follows", async () => {
  const games = ["alpha", "beta", "gamma"].map((s) => game(s, update));
  games.push(game("no-tier", { ...update, unlocked: false }), game("current"));
  const records = ["alpha", "beta", "gamma", "no-tier", "current"].map((s) => record(s, "1.0"));
  const bridge = memberBridge({ games, records });
  const installs = holdInstallsBySlug(bridge);
  const { page, close } = await openShell(bridge);
  expect(await badge(page, "updates")).toBe("3");
  await goTo(page, "updates");
  await page.locator(".update-row").first().waitFor();
  expect(await page.locator(".update-title").allTextContents()).toEqual(["Alpha", "Beta", "Gamma"]);
  expect(await page.locator(".update-versions").first().textContent()).toBe("v1.0 → v1.1");

  await page.locator("#update-all-btn").click();
  await bridge.waitForCalls("install_game");
  // Alpha runs (and leaves the list); the others wait their turn, busy.
  // Drawn once the click's release is through.
  await expect.poll(() => page.locator(".update-title").allTextContents()).toEqual(["Beta", "Gamma"]);
  expect(await page.locator(".btn-update").allTextContents()).toEqual(["Updating…", "Updating…"]);
  expect(await badge(page, "downloads")).toBe("3");
  await page.locator("#update-all-btn").click(); // repeated clicks add nothing
  installs.get("alpha")!();
  await bridge.waitForCalls("install_game", 2);
  installs.get("beta")!();
  await bridge.waitForCalls("install_game", 3);
  installs.get("gamma")!();
  await page.locator(".empty-state").waitFor();
  expect(bridge.callsOf("install_game").map((c) => c.args.slug)).toEqual(["alpha", "beta", "gamma"]);
  expect(await page.locator(".empty-state h3").textContent()).toBe("Everything's up to date");
  expect(await badge(page, "updates")).toBe("");
  expect(await badge(page, "downloads")).toBe("");
  await close();
});

it("Downloads orders running, waiting and paused installs and acts on them while progress arrives", async () => {
  const games = [game("first"), game("second"), game("third")];
  const bridge = memberBridge({ games });
  const installs = holdInstallsBySlug(bridge);
  const { page, close } = await openShell(bridge);
  await goTo(page, "browse");
  for (const slug of ["first", "second", "third"]) {
    await page.locator(`.cv[data-slug="${slug}"] .pill`).click();
  }
  await goTo(page, "downloads");
  const rows = () =>
    page.locator(".dl-row").evaluateAll((list) =>
      list.map((r) => [
        r.querySelector(".dl-title")?.textContent,
        r.querySelector(".dl-label")?.textContent,
        [...r.querySelectorAll("button")].map((b) => b.textContent).join(" "),
      ]),
    );
  await page.locator(".dl-row").first().waitFor();
  expect(await rows()).toEqual([
    ["First", "Preparing…", "Pause Cancel"],
    ["Second", "Queued", "Cancel"],
    ["Third", "Queued", "Cancel"],
  ]);

  await tag(page, ".install-bar-progress-inner", "bar");
  await tag(page, ".dl-label[data-proglabel]", "label");
  for (let i = 1; i <= 3; i++) await progress(bridge, "first", i * 2 ** 20, 4 * 2 ** 20);
  expect(
    await page.locator(".dl-row").first().evaluate((r) => ({
      bar: (r.querySelector(".install-bar-progress-inner") as HTMLElement).dataset.testTag,
      width: (r.querySelector(".install-bar-progress-inner") as HTMLElement).style.width,
      label: (r.querySelector(".dl-label") as HTMLElement).dataset.testTag,
      text: r.querySelector(".dl-label")?.textContent,
    })),
  ).toEqual({ bar: "bar", width: "75%", label: "label", text: "75% · 3 MB / 4 MB" });

  // Pause: the running install stops, the next one starts, the paused row goes last.
  await page.locator('.dl-row button[data-act="pause"][data-slug="first"]').click();
  await bridge.waitForCalls("install_game", 2);
  await page.waitForFunction(() => document.querySelectorAll(".dl-row")[2]?.textContent?.includes("Paused"));
  expect(await rows()).toEqual([
    ["Second", "Preparing…", "Pause Cancel"],
    ["Third", "Queued", "Cancel"],
    ["First", "Paused", "Resume Cancel"],
  ]);
  expect(bridge.callsOf("discard_partial")).toEqual([]);

  await page.locator('button[data-act="resume"][data-slug="first"]').click();
  await page.locator('button[data-act="cancel"][data-slug="third"]').click();
  await page.waitForFunction(() => document.querySelectorAll(".dl-row").length === 2);
  expect(await rows()).toEqual([
    ["Second", "Preparing…", "Pause Cancel"],
    ["First", "Queued", "Cancel"],
  ]);
  expect(bridge.callsOf("discard_partial").length).toBe(1);
  expect(await badge(page, "downloads")).toBe("2");

  installs.get("second")!();
  await bridge.waitForCalls("install_game", 3);
  installs.get("first")!();
  await page.locator(".empty-state").waitFor();
  expect(await page.locator(".empty-state h3").textContent()).toBe("No active downloads");
  await close();
});

it("an update published while the game runs is told in Updates and offered once the game has ended", async () => {
  const running = game("alpha", { version: "1.0", versionsNewestFirst: ["1.0"], distribution: "sync" });
  const bridge = memberBridge({ games: [running], records: [record("alpha", "1.0")] }).on("launch_game", null);
  const { page, close } = await openShell(bridge);
  await goTo(page, "library");
  await page.locator('.cv[data-slug="alpha"] .pill').click();
  await expect.poll(() => page.locator('.cv[data-slug="alpha"] .pill').innerText()).toBe("■ Stop");

  bridge.on("get_library", [game("alpha", { ...update, distribution: "sync" })]);
  await page.locator("#refresh-btn").click();
  await expect.poll(() => badge(page, "updates")).toBe("1");
  await goTo(page, "updates");
  await page.locator(".update-row").waitFor();
  expect(await page.locator(".update-versions").innerText()).toBe("v1.0 → v1.1");
  const button = page.locator(".btn-update");
  expect([await button.innerText(), await button.isDisabled()]).toEqual(["Close the game to update", true]);

  await bridge.emit("game-exited", { slug: "alpha", platform: "mac" });
  await expect.poll(() => button.innerText()).toBe("Update");
  expect(await button.isDisabled()).toBe(false);
  await close();
});
