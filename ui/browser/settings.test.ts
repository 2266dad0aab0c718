import { afterAll, describe, expect, it } from "vitest";

import { closeBrowser, CommandError, openPage, screenshot, type StandInBridge } from "./harness";
import { closeDialogs, detailBridge as memberBridge, message, storageOf } from "./detail-fixture";
import { game, record } from "./views-fixture";

afterAll(closeBrowser);

async function openSettings(bridge: StandInBridge, storage?: Record<string, string>) {
  const opened = await openPage(bridge, { storage });
  await opened.page.locator('.nav-item[data-nav="settings"]').click();
  await opened.page.locator("#change-dir-btn").waitFor();
  return opened;
}

describe("settings", () => {
  it("draws every section and stores each switch as 1 or 0", async () => {
    const bridge = memberBridge([game("a")]);
    const { page, close } = await openSettings(bridge, { zrk_rate_on_close: "0" });
    const headings = await page.locator(".settings-section h2").allInnerTexts();
    expect(headings).toEqual([
      "Default install location",
      "Library",
      "Account",
      "Auto-update",
      "Reviews",
      "Spoilers",
      "Clear cache",
      "About",
    ]);
    await expect.poll(() => page.locator("#app-version").innerText()).toBe("v0.8.14");
    expect(await page.locator(".tier-chip").last().innerText()).toBe("$2 tier");
    expect(await page.locator("#install-dir").innerText()).toBe("/home/member/BrindlemothGames");
    expect(await page.locator("#autoupdate-toggle").isChecked()).toBe(true);
    expect(await page.locator("#rate-on-close-toggle").isChecked()).toBe(false);
    await screenshot(page, "settings");

    await page.locator("#autoupdate-toggle").uncheck();
    await page.locator("#rate-on-close-toggle").check();
    await page.locator("#spoilers-toggle").check();
    let stored = await storageOf(page);
    expect([stored.zrk_autoupdate, stored.zrk_rate_on_close, stored.zrk_hide_spoilers]).toEqual(["0", "1", "1"]);
    expect(await page.evaluate(() => document.body.classList.contains("spoilers-hidden"))).toBe(true);
    await page.locator("#spoilers-toggle").uncheck();
    stored = await storageOf(page);
    expect(stored.zrk_hide_spoilers).toBe("0");
    expect(await page.evaluate(() => document.body.classList.contains("spoilers-hidden"))).toBe(false);

    // With the box cleared, the next start makes no update check.
    const checks = bridge.callsOf("check_update").length;
    await page.reload();
    await page.locator(".nav-item").first().waitFor();
    expect(bridge.callsOf("check_update").length).toBe(checks);
    await close();
  });

  it("changes the install location only for a chosen folder, trimmed", async () => {
    const answers: Array<string | null> = ["/mnt/games ", "   ", null];
    const bridge = memberBridge([game("a")]).on("plugin:dialog|open", () => answers.shift());
    const { page, close } = await openSettings(bridge);
    await page.locator("#change-dir-btn").click();
    await expect.poll(() => page.locator("#install-dir").innerText()).toBe("/mnt/games");
    expect(bridge.callsOf("plugin:dialog|open")[0].args).toEqual({
      options: {
        directory: true,
        defaultPath: "/home/member/BrindlemothGames",
        title: "Choose default install location",
      },
    });
    for (let i = 0; i < 2; i++) {
      await page.locator("#change-dir-btn").click();
      await bridge.waitForCalls("plugin:dialog|open", i + 2);
    }
    expect(await page.locator("#install-dir").innerText()).toBe("/mnt/games");
    expect((await storageOf(page)).zrk_install_dir).toBe("/mnt/games");
    await close();
  });

  it("scans a chosen folder and counts the whole index", async () => {
    const scans = [[record("a", "1.0")], [record("a", "1.0"), record("b", "1.0")]];
    const bridge = memberBridge([game("a"), game("b")])
      .on("plugin:dialog|open", "/elsewhere")
      .on("scan_installs", (args) => (args.root === "/elsewhere" ? scans.shift() : []));
    const { page, close } = await openSettings(bridge);
    await page.locator("#scan-btn").click();
    expect(await message(page)).toEqual(["Scan complete", "Found 1 installed game."]);
    await closeDialogs(page);
    await page.locator("#scan-btn").click();
    expect(await message(page)).toEqual(["Scan complete", "Found 2 installed games."]);
    expect(await page.locator('.nav-item[data-nav="settings"]').getAttribute("class")).toContain("active");
    expect((await storageOf(page)).zrk_install_dir).toBeUndefined();
    await closeDialogs(page);

    bridge.on("plugin:dialog|open", () => {
      throw new CommandError("no folder picker here");
    });
    await page.locator("#scan-btn").click();
    expect(await message(page)).toEqual(["Scan failed", "no folder picker here"]);
    await close();
  });

  it("clears only the bookkeeping keys, after confirming", async () => {
    const seeded = {
      zrk_installed_slugs: "[]",
      zrk_filter: "x",
      zrk_filter_sort: "new",
      zrk_filterGenre: "y",
      zrk_install_dir: "/g",
      zrk_rateskip: "1",
      "zrk_rateskip:a@1": "1",
      zrk_pair_code: "c",
      my_filter: "kept",
    };
    const { page, close } = await openSettings(memberBridge([game("a")]), seeded);
    await page.locator("#clear-cache-btn").click();
    await page.locator('.modal-overlay.show [data-act="cancel"]').click();
    await page.locator(".modal-overlay").waitFor({ state: "detached" });
    expect(await storageOf(page)).toMatchObject(seeded);

    await page.locator("#clear-cache-btn").click();
    const confirm = page.locator(".modal-overlay.show .modal");
    expect(await confirm.locator("h3").innerText()).toBe("Clear cache?");
    await confirm.locator('[data-act="ok"]').click();
    await page.waitForFunction(() => document.querySelectorAll(".modal-overlay").length === 1);
    expect(await message(page)).toEqual(["Cache cleared", "Launcher-tracked state has been reset."]);
    const left = await storageOf(page);
    for (const gone of ["zrk_installed_slugs", "zrk_filter", "zrk_filter_sort", "zrk_filterGenre"]) {
      expect(left[gone]).toBeUndefined();
    }
    expect(left).toMatchObject({
      zrk_install_dir: "/g",
      zrk_rateskip: "1",
      "zrk_rateskip:a@1": "1",
      zrk_pair_code: "c",
      my_filter: "kept",
    });
    await close();
  });

  it("logs out and reloads into the pairing screen; a failing log-out says why and changes nothing", async () => {
    const bridge = memberBridge([game("a")]).on("logout", () => {
      throw new CommandError("cannot resolve the data directory");
    });
    const { page, close } = await openSettings(bridge);
    await page.locator("main #logout-btn").click();
    await bridge.waitForCalls("logout");
    await page.locator(".modal-overlay.show .modal-body").waitFor();
    expect(await page.locator(".modal-overlay.show .modal-body").textContent()).toBe(
      "cannot resolve the data directory",
    );
    await page.keyboard.press("Escape");
    await page.locator(".modal-overlay").waitFor({ state: "detached" });
    expect(await page.locator("#change-dir-btn").count()).toBe(1);
    bridge.on("logout", null).on("restore_session", false).on("pair_begin", ["C", "https://x"]);
    await page.locator("main #logout-btn").click();
    await page.locator(".login").waitFor();
    await close();
  });
});

describe("launcher update check", () => {
  const info = (fields: Record<string, unknown>) => ({
    updateAvailable: true,
    version: "0.9.0",
    notes: "",
    mode: "installer",
    downloadUrl: "",
    ...fields,
  });

  it("reports every answer of a loud check", async () => {
    const bridge = memberBridge([game("a")]);
    const { page, close } = await openSettings(bridge, { zrk_autoupdate: "0" });
    const check = () => page.locator("#check-update-btn").click();

    bridge.on("check_update", () => {
      throw new CommandError("update endpoint missing");
    });
    await check();
    expect(await message(page)).toEqual([
      "Update check failed",
      "Couldn't check for updates: update endpoint missing",
    ]);
    await closeDialogs(page);

    bridge.on("check_update", info({ updateAvailable: false, version: "" }));
    await check();
    expect(await message(page)).toEqual(["Up to date", "You're running the latest launcher version."]);
    await closeDialogs(page);

    // Installer: the dialog, declined, then accepted with a failing install.
    bridge.on("check_update", info({ version: "0.9.0<b>", notes: "  \n " }));
    await check();
    const dialog = page.locator(".update-modal");
    await dialog.waitFor();
    expect(await dialog.locator(".update-version").innerHTML()).toBe(
      "Brindlemoth Launcher <b>v0.9.0&lt;b&gt;</b>",
    );
    expect(await dialog.locator(".update-notes").innerText()).toBe("Bug fixes and improvements.");
    await screenshot(page, "update-dialog");
    await dialog.locator('[data-act="later"]').click();
    await page.locator(".modal-overlay").waitFor({ state: "detached" });
    expect(bridge.callsOf("perform_update")).toHaveLength(0);

    let fail: (e: Error) => void = () => {};
    bridge
      .on("check_update", info({ notes: "Faster installs.\nFewer crashes." }))
      .on("perform_update", () => new Promise((_, reject) => (fail = reject)));
    await check();
    expect(await page.locator(".update-notes").innerText()).toBe("Faster installs.\nFewer crashes.");
    await page.locator('[data-act="update"]').click();
    await page.locator(".update-spinner").waitFor();
    expect(await page.locator(".update-modal .update-title").last().innerText()).toBe("Updating…");
    await screenshot(page, "update-progress");
    await page.keyboard.press("Escape");
    expect(await page.locator(".update-spinner").count()).toBe(1);
    fail(new CommandError("the update's signature does not match its content"));
    expect(await message(page)).toEqual([
      "Update failed",
      "the update's signature does not match its content\n\nYou can try again later.",
    ]);
    await page.locator(".update-spinner").waitFor({ state: "detached" });
    await closeDialogs(page);

    // Nothing to install after all: the progress dialog just closes.
    bridge.on("perform_update", null);
    await check();
    await page.locator('[data-act="update"]').click();
    await bridge.waitForCalls("perform_update", 2);
    await page.locator(".update-spinner").waitFor({ state: "detached" });
    expect(await page.locator(".modal-overlay").count()).toBe(0);

    // Android hands the download address to its own updater.
    bridge.on("check_update", info({ mode: "android", downloadUrl: "https://x/app.apk" })).on(
      "perform_apk_self_update",
      null,
    );
    await check();
    await page.locator('[data-act="update"]').click();
    expect((await bridge.waitForCalls("perform_apk_self_update"))[0].args).toEqual({
      url: "https://x/app.apk",
    });
    await close();
  });

  it("shows one banner for a portable copy; its download opens the browser", async () => {
    const bridge = memberBridge([game("a")])
      .on("check_update", info({ mode: "portable", version: "1.0<i>", downloadUrl: "" }))
      .on("plugin:opener|open_url", null);
    const { page, close } = await openSettings(bridge);
    const banner = page.locator("#zrk-update-banner");
    await banner.waitFor(); // the silent check at start
    expect(await page.locator("#zrk-update-msg").innerText()).toBe("Launcher v1.0<i> is available.");
    await page.locator("#zrk-update-dl").click();
    bridge.on("check_update", info({ mode: "portable", version: "2.0", downloadUrl: "https://x/l" }));
    await page.locator("#check-update-btn").click();
    await bridge.waitForCalls("check_update", 2);
    expect(await page.locator(".update-banner").count()).toBe(1);
    expect(await page.locator("#zrk-update-msg").innerText()).toBe("Launcher v1.0<i> is available.");
    expect(bridge.callsOf("plugin:opener|open_url")).toHaveLength(0);
    await screenshot(page, "update-banner");
    await page.locator("#zrk-update-x").click();
    expect(await banner.count()).toBe(0);
    await page.locator("#check-update-btn").click();
    await banner.waitFor();
    await page.locator("#zrk-update-dl").click();
    expect((await bridge.waitForCalls("plugin:opener|open_url"))[0].args).toEqual({ url: "https://x/l" });
    await close();
  });
});
