import type { Page } from "playwright-core";
import { afterAll, describe, expect, it } from "vitest";

import { closeDialogs, detailBridge, message, twoReviews } from "./detail-fixture";
import { choose, closeBrowser, CommandError, openPage, screenshot, type StandInBridge } from "./harness";
import { game, holdInstalls, progress, record, tag } from "./views-fixture";

afterAll(closeBrowser);

/** Opens Browse and the game's page from its card. */
async function openGame(bridge: StandInBridge, slug: string, width = 1380) {
  const opened = await openPage(bridge, { width });
  const { page } = opened;
  await page.locator('.sidebar .nav-item[data-nav="browse"]').click();
  await page.locator(`.cv[data-slug="${slug}"] .cv-art`).click();
  await page.locator(".detail-view").waitFor();
  return opened;
}

const buttons = async (page: Page) => [
  await page.locator("#detail-primary-btn").innerText(),
  await page.locator("#detail-primary-bar-btn").innerText(),
];

describe("game detail", () => {
  it("installs, pauses, resumes, plays and stops through both primary buttons", async () => {
    const keep = game("lantern-keep", { distribution: "sync", version: "1.2", versionsNewestFirst: ["1.2"] });
    const bridge = detailBridge([keep])
      .on("launch_game", null)
      .on("stop_game", null);
    const finish = holdInstalls(bridge);
    const { page, close } = await openGame(bridge, "lantern-keep");
    expect(await buttons(page)).toEqual(["⬇ Install v1.2", "⬇ Install v1.2"]);
    expect(await page.locator(".install-target-row .install-path").innerText()).toBe(
      "/home/member/BrindlemothGames",
    );
    expect(await page.locator("#verify-btn").isDisabled()).toBe(true);
    await screenshot(page, "detail-not-installed");

    await page.locator("#detail-primary-bar-btn").click();
    expect((await bridge.waitForCalls("install_game"))[0].args).toEqual({
      slug: "lantern-keep",
      platform: "mac",
      installDir: "/home/member/BrindlemothGames/lantern-keep/mac",
    });
    await expect.poll(() => buttons(page)).toEqual(["Installing…", "Installing…"]);
    expect(await page.locator(".install-bar-info .install-path").innerText()).toBe(
      "/home/member/BrindlemothGames/lantern-keep/mac",
    );
    expect(await page.locator(".install-bar-label").innerText()).toBe("Preparing…");
    await tag(page, ".detail-view", "kept");
    await progress(bridge, "lantern-keep", 512 * 1048576, 2048 * 1048576);
    await expect.poll(() => page.locator(".install-bar-label").innerText()).toBe("25% · 512 MB / 2.0 GB");
    expect(await page.locator(".install-bar-progress-inner").getAttribute("style")).toContain("width: 25%");
    expect(await page.locator('.detail-view[data-test-tag="kept"]').count()).toBe(1);
    await progress(bridge, "lantern-keep", 0, 0);
    await expect.poll(() => page.locator(".install-bar-label").innerText()).toBe("0% · 0 B / 0 B");
    await screenshot(page, "detail-installing");

    await page.locator("#detail-pause-btn").click();
    await bridge.waitForCalls("cancel_install");
    finish.shift()!("cancelled");
    await expect.poll(() => buttons(page)).toEqual(["▶ Resume", "▶ Resume"]);
    expect(await page.locator("#detail-pause-btn").isDisabled()).toBe(true);
    expect(await page.locator(".install-bar-label").innerText()).toBe("Paused");

    await page.locator("#detail-primary-btn").click();
    await bridge.waitForCalls("install_game", 2);
    finish.shift()!();
    await expect.poll(() => buttons(page)).toEqual(["▶ Play", "▶ Play"]);
    expect(await page.locator(".detail-tagline").innerText()).toBe("v1.2 installed · MAC");
    expect(await page.locator("#open-folder-btn").count()).toBe(1);

    await page.locator("#detail-primary-btn").click();
    await expect.poll(() => buttons(page)).toEqual(["■ Stop", "■ Stop"]);
    expect(await page.locator("#detail-primary-btn").getAttribute("class")).toContain("btn-stop");
    expect(await page.locator(".badge-playing").innerText()).toBe("● Running");
    await page.locator("#detail-primary-bar-btn").click();
    await bridge.waitForCalls("stop_game");
    await bridge.emit("game-exited", { slug: "lantern-keep", platform: "mac" });
    await expect.poll(() => buttons(page)).toEqual(["▶ Play", "▶ Play"]);
    await page.locator(".rate-overlay .rate-dismiss").click();

    bridge.on("launch_game", () => {
      throw new CommandError("no launcher exe found");
    });
    await page.locator("#detail-primary-btn").click();
    expect(await message(page)).toEqual(["Couldn't launch Lantern Keep", "no launcher exe found"]);
    await close();
  });

  it("a paused install keeps its amount and fill, and its resume shows them from the start", async () => {
    const keep = game("lantern-keep", { distribution: "sync", version: "1.2", versionsNewestFirst: ["1.2"] });
    const bridge = detailBridge([keep]);
    const finish = holdInstalls(bridge);
    const { page, close } = await openGame(bridge, "lantern-keep");
    await page.locator("#detail-primary-btn").click();
    await bridge.waitForCalls("install_game");
    await progress(bridge, "lantern-keep", 3 * 1048576, 12 * 1048576);
    const bar = async () => [
      await page.locator(".install-bar-label").innerText(),
      await page.locator(".install-bar-progress-inner").evaluate((el) => (el as HTMLElement).style.width),
    ];
    const kept = ["25% · 3 MB / 12 MB", "25%"];
    await expect.poll(bar).toEqual(kept);
    await page.locator("#detail-pause-btn").click();
    await bridge.waitForCalls("cancel_install");
    finish.shift()!("cancelled");
    await expect.poll(() => buttons(page)).toEqual(["▶ Resume", "▶ Resume"]);
    expect(await bar()).toEqual(kept);
    await screenshot(page, "detail-paused");

    await page.locator("#detail-primary-btn").click();
    await bridge.waitForCalls("install_game", 2);
    await expect.poll(() => buttons(page)).toEqual(["Installing…", "Installing…"]);
    expect(await bar()).toEqual(kept);
    await progress(bridge, "lantern-keep", 4 * 1048576, 12 * 1048576);
    await expect.poll(bar).toEqual(["33% · 4 MB / 12 MB", "33%"]);
    finish.shift()!();
    await expect.poll(() => buttons(page)).toEqual(["▶ Play", "▶ Play"]);
    await close();
  });

  it("shows a failed install where its button was pressed, at the window's smallest size", async () => {
    const failure = "Cannot create /media/games/lantern-keep/mac: Permission denied";
    const keep = game("lantern-keep", {
      distribution: "sync",
      description: "A keeper tends the last lantern of the marsh. ".repeat(30),
      changelog: "Fixes and new scenes.\n".repeat(12),
    });
    const bridge = detailBridge([keep]);
    const finish = holdInstalls(bridge);
    const { page, close } = await openPage(bridge, { width: 1080, height: 720 });
    await page.locator('.sidebar .nav-item[data-nav="browse"]').click();
    await page.locator('.cv[data-slug="lantern-keep"] .cv-art').click();
    await page.locator(".detail-view").waitFor();
    const seen = async (selector: string) => {
      const box = await page.locator(selector).boundingBox();
      return !!box && box.y >= 0 && box.y + box.height <= 720;
    };

    await page.locator("#detail-primary-btn").click();
    await bridge.waitForCalls("install_game");
    finish.shift()!(failure);
    const hero = page.locator(".detail-hero-error");
    await expect.poll(() => hero.innerText()).toBe("Install failed: " + failure);
    expect(await hero.getAttribute("role")).toBe("status");
    expect(await seen(".detail-hero-error")).toBe(true);
    // The install bar's copy lies below the window's edge: the hero's is the one in view.
    expect(await seen(".install-bar-error")).toBe(false);
    expect(await page.locator("#detail-primary-btn").innerText()).toBe("⬇ Install v1.0");
    await screenshot(page, "detail-install-failed");

    // Pressed in the bar once it scrolled into view, the failure shows there.
    await page.mouse.move(700, 400);
    for (let i = 0; i < 20 && !(await seen("#detail-primary-bar-btn")); i++) await page.mouse.wheel(0, 600);
    await page.locator("#detail-primary-bar-btn").click();
    await bridge.waitForCalls("install_game", 2);
    await expect.poll(() => page.locator("#detail-primary-bar-btn").innerText()).toBe("Installing…");
    expect(await page.locator(".install-bar-error").count()).toBe(0);
    finish.shift()!("Cannot write /media/games/lantern-keep/mac/a.bin.part: No space left on device");
    await expect
      .poll(() => page.locator(".install-bar-error").innerText())
      .toBe("Install failed: Cannot write /media/games/lantern-keep/mac/a.bin.part: No space left on device");
    await screenshot(page, "detail-install-failed-bar");
    expect(await seen(".install-bar-error")).toBe(true);
    await close();
  });

  it("offers only the upgrade for a locked game; reveals a file release; cancels a queued one", async () => {
    const locked = game("glasshouse", { unlocked: false, requiredTier: 9, distribution: "sync" });
    const file = game("saltmarsh", { distribution: "file" });
    const other = game("orchard", { distribution: "sync" });
    const bridge = detailBridge([locked, file, other], [record("saltmarsh", "1.0")])
      .on("plugin:opener|reveal_item_in_dir", null);
    const finish = holdInstalls(bridge);
    const { page, close } = await openGame(bridge, "glasshouse");
    expect(await buttons(page)).toEqual(["⬆ Upgrade to $10", "⬆ Upgrade to $10"]);
    expect(await page.locator(".badge-tier").innerText()).toBe("🔒 $10");
    await page.locator("#detail-primary-bar-btn").click();
    const [upgrade] = await bridge.waitForCalls("plugin:opener|open_url");
    expect(String(upgrade.args.url)).toMatch(/\/join\/patreon$/);

    await page.locator("#detail-back").click();
    await page.locator('.cv[data-slug="saltmarsh"] .cv-art').click();
    await expect.poll(() => buttons(page)).toEqual(["📂 Reveal in folder", "📂 Reveal in folder"]);
    await page.locator("#detail-primary-btn").click();
    expect((await bridge.waitForCalls("plugin:opener|reveal_item_in_dir"))[0].args).toEqual({
      paths: ["/games/saltmarsh/mac"],
    });
    // Its update runs, so the next game waits in the queue.
    bridge.on("verify_game", { missing: 1, mismatched: 0 });
    await page.locator("#verify-btn").click();
    expect(await message(page)).toEqual(["Verify", "1 missing, 0 corrupted — repairing…"]);
    await closeDialogs(page);

    await page.locator("#detail-back").click();
    await page.locator('.cv[data-slug="orchard"] .cv-art').click();
    await page.locator("#detail-primary-btn").click();
    await expect.poll(() => buttons(page)).toEqual(["Queued", "Queued"]);
    await page.locator("#detail-primary-btn").click();
    await expect.poll(() => buttons(page)).toEqual(["⬇ Install v1.0", "⬇ Install v1.0"]);
    await bridge.waitForCalls("install_game");
    finish.shift()!();
    await close();
  });

  it("runs the install bar's tools with their messages", async () => {
    const keep = game("keep", { distribution: "archive", title: "Keep <One>" });
    const bridge = detailBridge([keep], [record("keep", "1.0")])
      .on("launch_targets", [
        { exe: "Keep.exe", arch: "x64", label: "64-bit" },
        { exe: "Keep-32.exe", arch: "x86", label: "32-bit" },
      ])
      .on("set_launch_exe", null)
      .on("verify_game", { missing: 0, mismatched: 0 })
      .on("uninstall_game", () => {
        throw new CommandError("refusing to delete the home folder");
      });
    const { page, close } = await openGame(bridge, "keep");
    const picker = page.locator("#arch-select");
    await picker.waitFor();
    expect(await picker.inputValue()).toBe("Keep.exe");
    expect(await picker.locator("option").allInnerTexts()).toEqual(["64-bit", "32-bit"]);
    await choose(picker, "Keep-32.exe");
    expect((await bridge.waitForCalls("set_launch_exe"))[0].args).toEqual({
      slug: "keep",
      platform: "mac",
      exe: "Keep-32.exe",
    });
    await expect.poll(() => page.locator("#arch-select").inputValue()).toBe("Keep-32.exe");
    bridge.on("set_launch_exe", () => {
      throw new CommandError("not a valid launcher exe for this game");
    });
    await choose(page.locator("#arch-select"), "Keep.exe");
    expect(await message(page)).toEqual(["Couldn't set version", "not a valid launcher exe for this game"]);
    await closeDialogs(page);

    await page.locator("#verify-btn").click();
    expect(await message(page)).toEqual(["Verify", "All files OK."]);
    await closeDialogs(page);
    bridge.on("verify_game", () => {
      throw new CommandError("no install marker found");
    });
    await page.locator("#verify-btn").click();
    expect(await message(page)).toEqual(["Verify failed", "no install marker found"]);
    await closeDialogs(page);
    expect(bridge.callsOf("install_game")).toHaveLength(0);

    await page.locator("#uninstall-btn").click();
    const confirm = page.locator(".modal-overlay.show .modal-sm");
    expect(await confirm.locator("h3").innerText()).toBe("Uninstall Keep <One>?");
    expect(await confirm.locator(".modal-body").innerText()).toBe(
      "This permanently deletes the downloaded game files from your disk.",
    );
    expect(await confirm.locator('[data-act="ok"]').getAttribute("class")).toContain("btn-danger-solid");
    await confirm.locator('[data-act="cancel"]').click();
    await page.locator(".modal-overlay").waitFor({ state: "detached" });
    expect(bridge.callsOf("uninstall_game")).toHaveLength(0);
    await page.locator("#uninstall-btn").click();
    await page.locator('.modal-overlay.show [data-act="ok"]').click();
    expect(await message(page)).toEqual(["Uninstall failed", "refusing to delete the home folder"]);
    await closeDialogs(page);
    bridge.on("uninstall_game", null);
    await page.locator("#uninstall-btn").click();
    await page.locator('.modal-overlay.show [data-act="ok"]').click();
    await expect.poll(() => buttons(page)).toEqual(["⬇ Install v1.0", "⬇ Install v1.0"]);

    // Not installed: change the location, then locate an existing folder.
    const folders: Array<string | null> = ["  /mnt/fast ", null, "/old/keep"];
    bridge
      .on("plugin:dialog|open", () => folders.shift())
      .on("locate_existing", { version: "", files: 12 });
    await page.locator("#install-target-btn").click();
    await expect.poll(() => page.locator(".install-target-row .install-path").innerText()).toBe("/mnt/fast");
    expect(bridge.callsOf("plugin:dialog|open")[0].args).toEqual({
      options: { directory: true, defaultPath: "/home/member/BrindlemothGames", title: "Choose where to install" },
    });
    await page.locator("#install-target-btn").click();
    await bridge.waitForCalls("plugin:dialog|open", 2);
    expect(await page.locator(".install-target-row .install-path").innerText()).toBe("/mnt/fast");
    await page.locator("#locate-btn").click();
    expect(await message(page)).toEqual(["Located", "Added 12 files. You can play it now."]);
    expect(bridge.callsOf("plugin:dialog|open")[2].args).toEqual({
      options: { directory: true, defaultPath: "/home/member/BrindlemothGames", title: "Locate existing game folder" },
    });
    expect(bridge.callsOf("locate_existing")[0].args).toEqual({ slug: "keep", platform: "mac", folder: "/old/keep" });
    await closeDialogs(page);
    await close();
  });

  it("shows the hero, history, media, links and the platform picker", async () => {
    const ember = game("ember", {
      distribution: "archive",
      version: "2.1",
      versionsNewestFirst: ["2.2", "2.1"],
      olderRelease: true,
      pending: { version: "2.2", unlockTier: 14, unlocksAt: null },
      platforms: { pc: true, mac: true, android: false },
      isNtr: true,
      ntrLevel: 2,
      description: "Two houses <one> fire.",
      changelog: "Route B\nextended.",
      patchNotes: "Fixed <everything>.",
      screenshots: ["https://x.example/1.png", "https://x.example/2.png"],
      storeLinks: [{ name: "Itch", url: "https://x.example/itch" }, { name: "None", url: "" }],
    });
    const pcEmber = { ...ember, version: "2.0", title: "Ember (PC)" };
    const bridge = detailBridge([ember], [record("ember", "2.1"), { ...record("ember", "2.0"), platform: "pc" }])
      .on("get_library", (args) => (args.platform === "pc" ? [pcEmber] : [ember]));
    const { page, close } = await openGame(bridge, "ember");
    expect(await page.locator(".detail-badges .badge").allInnerTexts()).toEqual([
      "Completed",
      "MAC",
      "✓ Tier met",
      "↓ OLD VERSION (v2.1)",
    ]);
    expect(await page.locator(".detail-badges .ntr-meter .ntr-flame.active").count()).toBe(2);
    expect(await page.locator(".detail-pending-text").innerText()).toBe("Latest v2.2 · $15 tier");
    expect(await page.locator(".version-entry--locked .version-num").innerText()).toBe("v2.2 🔒 $15 tier");
    expect(await page.locator(".version-current-note").innerText()).toBe("You currently have access to v2.1.");
    expect(await page.locator(".detail-desc").innerText()).toBe("Two houses <one> fire.");
    expect(await page.locator(".pp-btn").evaluateAll((b) => b.map((x) => [x.textContent, (x as HTMLButtonElement).title, (x as HTMLButtonElement).disabled, x.classList.contains("active")]))).toEqual([
      ["PC", "PC — installed", false, false],
      ["Mac", "Mac — installed", false, true],
      ["Android", "Android — not available", true, false],
    ]);
    await screenshot(page, "detail-gated-newer");

    await page.locator("#detail-notes-btn").click();
    expect(await message(page)).toEqual(["Ember — v2.1 patch notes", "Fixed <everything>."]);
    await closeDialogs(page);
    await page.locator(".media-thumb").nth(1).click();
    await page.locator(".lightbox.show").waitFor({ state: "attached" });
    expect(await page.locator(".lightbox img").getAttribute("src")).toBe("https://x.example/2.png");
    await page.keyboard.press("Escape");
    await page.locator(".lightbox").waitFor({ state: "detached" });
    await page.locator(".store-link").nth(1).click();
    await page.locator(".store-link").nth(0).click();
    expect(bridge.callsOf("plugin:opener|open_url").map((c) => c.args)).toEqual([{ url: "https://x.example/itch" }]);

    await page.locator('.pp-btn[data-plat="mac"]').click();
    await page.locator('.pp-btn[data-plat="pc"]').click();
    await expect.poll(() => page.locator(".detail-title").innerText()).toBe("Ember (PC)");
    expect(bridge.callsOf("get_library").map((c) => c.args.platform)).toEqual(["mac", "pc"]);
    expect(await buttons(page)).toEqual(["📂 Reveal in folder", "📂 Reveal in folder"]);
    expect(await page.locator(".pp-btn.active").innerText()).toBe("PC");
    await close();
  });
});

describe("reviews section", () => {
  const review = (author: string, rating: number, gameVersion: string, perspective: string, reviewText: string) => ({
    author,
    rating,
    reviewText,
    gameVersion,
    perspective,
    createdAt: 1_700_000_000,
  });
  const data = {
    summary: { avg: 3.25, ratingCount: 4, reviewCount: 3 },
    reviews: [
      review("wren", 5, "1.0", "All Perspectives", "Great :Cat_Loaf:\n||spoiler|| <img src=x onerror=alert(1)>"),
      review("", 3, " 0.9 ", "", "ok https://x.example/a."),
      review("Ilse", 2, "1.0", "Mystery Perspective", "meh"),
    ],
    mine: [{ version: "1.0", displayVersion: "", rating: 4, reviewText: "mine", perspective: "Odd One" }],
    distribution: [0, 1, 1, 1, 1],
  };

  it("summarises, lists, filters and edits the member's review", async () => {
    const g = game("keep", { distribution: "sync", version: "1.1", versionsNewestFirst: ["1.1", "1.0"], displayVersion: "1.1 Beta" });
    const answers = [data, { ...data, reviews: [] }];
    const bridge = detailBridge([g], [record("keep", "1.0")])
      .on("get_reviews", () => answers.shift() ?? data)
      .on("submit_review", null);
    const { page, close } = await openGame(bridge, "keep");
    const section = page.locator(".detail-reviews");
    await section.locator(".ov").waitFor();
    expect(await section.locator(".ov-num").innerText()).toBe("3.3/5");
    expect(await section.locator(".ov-count").innerText()).toBe("4 ratings");
    expect(await section.locator(".distrow .bar > span").evaluateAll((s) => s.map((x) => (x as HTMLElement).style.width))).toEqual(["25%", "25%", "25%", "25%", "0%"]);
    expect(await section.locator(".rev-count").innerText()).toBe("3 reviews");
    expect(await section.locator("#rev-fver option").allInnerTexts()).toEqual(["All versions", "1.0 (2)", "0.9 (1)"]);
    expect(await section.locator("#rev-fpersp option").allInnerTexts()).toEqual([
      "All perspectives",
      "All Perspectives (1)",
      "Mystery Perspective (1)",
    ]);
    expect(await section.locator(".av").allInnerTexts()).toEqual(["W", "?", "I"]);
    const first = section.locator(".rev-text").first();
    expect(await first.locator("img.emote").getAttribute("alt")).toBe(":Cat_Loaf:");
    expect(await first.locator(".hx-spoiler").innerText()).toBe("spoiler");
    expect(await first.locator("img").count()).toBe(1);
    expect(await first.innerText()).toContain("<img src=x onerror=alert(1)>");
    expect(await section.locator(".rev-text a").getAttribute("href")).toBe("https://x.example/a.");
    expect(await section.locator(".rev-rate").innerText()).toBe("Edit your review");
    await screenshot(page, "detail-reviews");

    await choose(section.locator("#rev-fver"), "1.0");
    await choose(section.locator("#rev-fpersp"), "Mystery Perspective");
    expect(await page.locator(".rev-name").allInnerTexts()).toEqual(["Ilse"]);
    await choose(page.locator("#rev-fpersp"), "All Perspectives");
    await choose(page.locator("#rev-fver"), "0.9");
    expect(await page.locator(".rev-list").innerText()).toBe("No written reviews match these filters.");

    await page.locator(".rev-rate").click();
    const modal = page.locator(".rate-overlay.show .rate-modal");
    await modal.waitFor();
    expect(await modal.locator(".rate-vchip").innerText()).toBe("1.0");
    expect(await modal.locator(".rate-hint").innerText()).toBe("Great");
    expect(await modal.locator("#rate-persp").inputValue()).toBe("All Perspectives");
    expect(await modal.locator("#rate-text").inputValue()).toBe("mine");
    expect(await modal.locator(".rate-dismiss").innerText()).toBe("Cancel");
    await modal.locator(".rate-remove").click();
    await page.locator(".rate-overlay").waitFor({ state: "detached" });
    expect(bridge.callsOf("submit_review")[0].args).toEqual({
      slug: "keep",
      version: "1.0",
      rating: 0,
      text: "mine",
      perspective: "All Perspectives",
    });
    await expect.poll(() => page.locator(".rev-list").innerText()).toBe("No written reviews yet.");
    expect(await page.locator(".rev-count").innerText()).toBe("0 reviews");
    await close();
  });
});

describe("game detail's reviews", () => {
  it("end in a message with Try again when they cannot be read, and in the reviews once they can", async () => {
    const bridge = detailBridge([game("lantern-keep")]).on("get_reviews", () => {
      throw new CommandError("error sending request: connection refused");
    });
    const { page, close } = await openGame(bridge, "lantern-keep");
    const section = page.locator(".detail-reviews");
    await expect.poll(() => section.innerText()).toContain(
      "Couldn't load the reviews: error sending request: connection refused",
    );
    expect(await section.innerText()).not.toContain("Loading reviews…");

    bridge.on("get_reviews", twoReviews);
    await page.locator(".rev-retry").click();
    await section.locator(".rev").first().waitFor();
    expect(await section.locator(".rev").count()).toBe(2);
    expect(await section.locator(".rev-retry").count()).toBe(0);
    await close();
  });
});
