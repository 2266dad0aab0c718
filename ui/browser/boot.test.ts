import { afterAll, describe, expect, it } from "vitest";

import { closeBrowser, CommandError, openPage, screenshot } from "./harness";
import { demoGame, member, signedInBridge } from "./signed-in";

afterAll(closeBrowser);

const library = [
  demoGame("moth-story", { version: "1.2", versionsNewestFirst: ["1.2", "1.1"] }),
  demoGame("lantern-hall", { unlocked: false, requiredTier: 14 }),
  demoGame("night-garden", { unlocked: false, requiredTier: 24 }),
  demoGame("small-hours"),
];

describe("boot into the shell", () => {
  it("shows the shell with tier, account, badges and the locked count; heals versions", async () => {
    const bridge = signedInBridge({
      games: library,
      records: [
        { slug: "moth-story", platform: "mac", version: "v1.1", installPath: "/g/moth-story/mac" },
        { slug: "small-hours", platform: "mac", version: "1.0", installPath: "/g/small-hours/mac" },
      ],
    });
    const { page, close } = await openPage(bridge);
    await page.locator(".app-shell").waitFor();
    expect(bridge.callsOf("get_library")[0].args).toEqual({ platform: "mac" });
    expect(bridge.callsOf("scan_installs")[0].args).toEqual({ root: bridge.installRoot });
    expect(bridge.callsOf("retag_version").map((c) => c.args)).toEqual([
      { slug: "moth-story", platform: "mac", version: "1.1" },
    ]);
    expect(await page.locator("#tier-chip").textContent()).toBe("$10 tier");
    expect(await page.locator(".account-name").textContent()).toBe(member.name);
    expect(await page.locator(".account-name").getAttribute("title")).toBe(member.name);
    expect(await page.locator("#upgrade-btn").textContent()).toBe("🔒 2 games locked — upgrade →");
    expect(await page.locator("#nav-badge-updates").textContent()).toBe("1");
    expect(await page.locator("#nav-badge-downloads").isHidden()).toBe(true);
    expect(await page.locator(".nav-group-label").allTextContents()).toEqual(["Browse", "Manage"]);
    expect(await page.locator(".nav-item.active").getAttribute("data-nav")).toBe("home");
    await screenshot(page, "ui-shell-home");

    const labels = await page.locator(".nav-label").allTextContents();
    expect(labels).toEqual(["Home", "Library", "Browse all", "Calendar", "Sprites", "Updates",
      "Downloads", "Settings"]);
    for (const label of labels.slice(1)) {
      await page.locator(".nav-item", { hasText: label }).click();
      await page.locator(".nav-item.active", { hasText: label }).waitFor();
      expect(await page.locator(".nav-item.active").count()).toBe(1);
      expect(await page.locator("#ma > *").count()).toBeGreaterThan(0);
    }

    bridge.on("plugin:opener|open_url", null);
    await page.locator("#upgrade-btn").click();
    expect((await bridge.waitForCalls("plugin:opener|open_url"))[0].args).toEqual({
      url: "https://site.example/join/patreon",
    });
    await close();
  });

  it("hides the upsell when nothing is locked, and the calendar failing stops nothing", async () => {
    const bridge = signedInBridge({ games: [demoGame("a")] }).on("get_calendar", () => {
      throw new CommandError("HTTP status server error (500 Internal Server Error)");
    });
    const { page, close } = await openPage(bridge);
    await page.locator(".app-shell").waitFor();
    expect(await page.locator("#upgrade-btn").isHidden()).toBe(true);
    expect(await page.locator("#nav-badge-updates").isHidden()).toBe(true);
    await close();
  });

  it("Log out signs out and reloads into pairing; a failing log out says so and changes nothing", async () => {
    let signedIn = true;
    const refusal = "The keyring did not let the launcher remove its sign-in (locked), and the launcher could not note the sign-out: Cannot write /data/signed-out: Read-only file system";
    const bridge = signedInBridge()
      .on("restore_session", () => signedIn)
      .on("logout", () => {
        throw new CommandError(refusal);
      });
    const { page, close } = await openPage(bridge);
    await page.locator(".app-shell").waitFor();
    await page.locator("#logout-btn").click();
    await bridge.waitForCalls("logout");
    await page.locator(".modal-overlay.show .modal-body").waitFor();
    expect(await page.locator(".modal-overlay.show h3").textContent()).toBe("Sign-out failed");
    expect(await page.locator(".modal-overlay.show .modal-body").textContent()).toBe(refusal);
    expect(await page.locator(".app-shell").isVisible()).toBe(true);
    await page.keyboard.press("Escape");
    expect(await page.locator("#logout-btn").textContent()).toBe("Log out");
    const kept = "Signed out. The keyring is locked, so the old sign-in is still stored in it.";
    bridge.on("logout", () => ((signedIn = false), kept));
    await page.locator("#logout-btn").click();
    await page.locator(".login").waitFor();
    expect(bridge.callsOf("restore_session")).toHaveLength(2);
    expect(await page.locator("#status").textContent()).toBe(kept);
    // Said once: a start after it shows the plain log-in screen.
    await page.reload();
    await page.locator(".login").waitFor();
    expect(await page.locator("#status").textContent()).toBe("");
    await close();
  });
});

describe("boot failures", () => {
  it.each([
    ["HTTP status client error (401 Unauthorized) for url (http://127.0.0.1/me)", "get_me"],
    ["Unauthorized", "get_library"],
  ])("%s from %s signs out and reloads", async (text, cmd) => {
    let signedIn = true;
    const bridge = signedInBridge()
      .on("restore_session", () => signedIn)
      .on(cmd, () => {
        throw new CommandError(text);
      })
      .on("logout", () => ((signedIn = false), null));
    const { page, close } = await openPage(bridge);
    await page.locator(".login").waitFor();
    expect(bridge.callsOf("logout")).toHaveLength(1);
    expect(bridge.callsOf("restore_session")).toHaveLength(2);
    await close();
  });

  it("shows any other failure of the library as text", async () => {
    const bridge = signedInBridge().on("get_library", () => {
      throw new CommandError("error sending request: <b>refused</b>");
    });
    const { page, close } = await openPage(bridge);
    const error = page.locator(".loader.error");
    await error.waitFor();
    expect(await error.textContent()).toBe("Failed to load library: error sending request: <b>refused</b>");
    expect(await page.locator(".loader.error b").count()).toBe(0);
    expect(bridge.callsOf("logout")).toHaveLength(0);
    await screenshot(page, "ui-boot-library-failed");
    await close();
  });

  it("shows a boot error when the boot itself breaks", async () => {
    const bridge = signedInBridge().on("get_library", { games: "not a list" });
    const { page, close } = await openPage(bridge);
    await page.locator(".loader.error").waitFor();
    expect(await page.locator(".loader.error").textContent()).toMatch(/^Boot error: \S/);
    await close();
  });

  it.each([
    ["the keyring", "restore_session", "Waiting for the keyring — if it asks for its password, enter it there to open your saved sign-in."],
    ["the service", "get_library", "Still working — if this doesn't clear, check your connection or restart the launcher."],
  ])("hints after 12 s of waiting for %s", async (_, held, hint) => {
    const bridge = signedInBridge().on(held, () => new Promise(() => {}));
    const { page, close } = await openPage(bridge, { clock: Date.UTC(2026, 0, 1) });
    await page.locator(".boot-loader").waitFor();
    await bridge.waitForCalls(held);
    expect(await page.locator("#boot-hint").textContent()).toBe("");
    await page.clock.runFor(12_000);
    expect(await page.locator("#boot-hint").textContent()).toBe(hint);
    await close();
  });

  it("hints after 12 s of waiting, with images hidden when the member chose so", async () => {
    const bridge = signedInBridge().on("get_library", () => new Promise(() => {}));
    const { page, close } = await openPage(bridge, {
      clock: Date.UTC(2026, 0, 1),
      storage: { zrk_hide_spoilers: "1" },
    });
    await page.locator(".boot-loader").waitFor();
    expect(await page.locator("body").getAttribute("class")).toBe("spoilers-hidden");
    expect(await page.locator(".boot-loader-text").textContent()).toBe("Loading your library…");
    expect(await page.locator("#boot-hint").textContent()).toBe("");
    await page.clock.runFor(12_000);
    expect(await page.locator("#boot-hint").textContent()).toBe(
      "Still working — if this doesn't clear, check your connection or restart the launcher.",
    );
    // The boot loader's logo stays sharp in the hidden-images mode.
    expect(await page.locator(".boot-cat").evaluate((e) => getComputedStyle(e).filter)).toBe("none");
    await screenshot(page, "ui-boot-loader");
    await close();
  });
});
