import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import * as bridge from "./bridge";
import * as settings from "./settings";
import { fakeShell, MemoryStorage } from "./testing/fake-shell";

let fake: ReturnType<typeof fakeShell>;
let storage: MemoryStorage;

beforeEach(() => {
  fake = fakeShell({
    os_platform: "mac",
    submit_review: null,
    "plugin:opener|reveal_item_in_dir": null,
    "plugin:dialog|open": null,
    "plugin:app|version": "0.8.14",
    set_launch_exe: null,
    installed_apks: [],
  });
  storage = new MemoryStorage();
  vi.stubGlobal("window", { __BRINDLEMOTH__: fake.shell });
  vi.stubGlobal("localStorage", storage);
});

afterEach(() => vi.unstubAllGlobals());

describe("command wrappers", () => {
  it("send each command with its exact argument keys", async () => {
    const cases: Array<[() => Promise<unknown>, string, unknown]> = [
      [bridge.restoreSession, "restore_session", {}],
      [bridge.pairBegin, "pair_begin", {}],
      [() => bridge.pairCheck("C0DE"), "pair_check", { code: "C0DE" }],
      [bridge.getMe, "get_me", {}],
      [bridge.osPlatform, "os_platform", {}],
      [() => bridge.getLibrary("mac"), "get_library", { platform: "mac" }],
      [bridge.getCalendar, "get_calendar", {}],
      [() => bridge.getReviews("g"), "get_reviews", { slug: "g" }],
      [() => bridge.installGame("g", "pc", "/d/g"), "install_game",
        { slug: "g", platform: "pc", installDir: "/d/g" }],
      [() => bridge.locateExisting("g", "pc", "/f"), "locate_existing",
        { slug: "g", platform: "pc", folder: "/f" }],
      [() => bridge.cancelInstall("g", "pc"), "cancel_install", { slug: "g", platform: "pc" }],
      [() => bridge.discardPartial("/d/g"), "discard_partial", { installDir: "/d/g" }],
      [() => bridge.uninstallGame("g", "pc"), "uninstall_game", { slug: "g", platform: "pc" }],
      [bridge.installedRecords, "installed_records", {}],
      [() => bridge.scanInstalls("/r"), "scan_installs", { root: "/r" }],
      [() => bridge.verifyGame("g", "pc"), "verify_game", { slug: "g", platform: "pc" }],
      [bridge.pendingRepairs, "pending_repairs", {}],
      [() => bridge.retagVersion("g", "pc", "2"), "retag_version",
        { slug: "g", platform: "pc", version: "2" }],
      [() => bridge.launchGame("g", "pc"), "launch_game", { slug: "g", platform: "pc" }],
      [() => bridge.launchTargets("g", "pc"), "launch_targets", { slug: "g", platform: "pc" }],
      [() => bridge.setLaunchExe("g", "pc", null), "set_launch_exe",
        { slug: "g", platform: "pc", exe: null }],
      [() => bridge.stopGame("g", "pc"), "stop_game", { slug: "g", platform: "pc" }],
      [bridge.serviceClock, "service_clock", {}],
      [bridge.logout, "logout", {}],
      [() => bridge.spritePublishedGet("g", "mac"), "sprite_published_get",
        { slug: "g", platform: "mac" }],
      [() => bridge.spriteManifestGet("g"), "sprite_manifest_get", { slug: "g" }],
      [bridge.checkUpdate, "check_update", {}],
      [bridge.performUpdate, "perform_update", {}],
      [() => bridge.performApkSelfUpdate("https://u"), "perform_apk_self_update",
        { url: "https://u" }],
      [() => bridge.installApk("g"), "install_apk", { slug: "g" }],
      [() => bridge.installedApks([]), "installed_apks", { items: [] }],
      [() => bridge.launchApk("com.x"), "launch_apk", { package: "com.x" }],
      [bridge.clearApkCache, "clear_apk_cache", {}],
      [() => bridge.submitReview({ slug: "g", version: "1", rating: 4, reviewText: "hi",
        perspective: "" }), "submit_review",
        { slug: "g", version: "1", rating: 4, text: "hi", perspective: "" }],
    ];
    for (const [run] of cases) await run().catch(() => undefined);
    expect(fake.calls).toEqual(cases.map(([, cmd, args]) => [cmd, args]));
    expect(new Set(cases.map(([, cmd]) => cmd)).size).toBe(34);
  });

  it("pass answers and error texts through unchanged", async () => {
    await expect(bridge.osPlatform()).resolves.toBe("mac");
    await expect(bridge.setLaunchExe("g", "pc", null)).resolves.toBeNull();
    await expect(bridge.getMe()).rejects.toBe("Command get_me not found");
  });

  it("sends reviewText under the key text only", async () => {
    await bridge.submitReview({ slug: "g", version: "1", rating: 5, reviewText: "hi",
      perspective: "p" });
    const args = fake.calls[0][1] as Record<string, unknown>;
    expect(args.text).toBe("hi");
    expect("reviewText" in args).toBe(false);
  });
});

describe("shell operations", () => {
  it("address the plugin commands", async () => {
    await bridge.openUrl("https://x").catch(() => undefined);
    await bridge.revealInFolder("/games/g");
    await expect(bridge.openDialog({ directory: true, defaultPath: "/d", title: "Pick" }))
      .resolves.toBeNull();
    await expect(bridge.appVersion()).resolves.toBe("0.8.14");
    expect(fake.calls).toEqual([
      ["plugin:opener|open_url", { url: "https://x" }],
      ["plugin:opener|reveal_item_in_dir", { paths: ["/games/g"] }],
      ["plugin:dialog|open", { options: { directory: true, defaultPath: "/d", title: "Pick" } }],
      ["plugin:app|version", {}],
    ]);
  });

  it("deliver event payloads until unlistened", async () => {
    const seen: unknown[] = [];
    const stop = await bridge.onInstallProgress((e) => seen.push(e));
    let deepLinks = 0;
    await bridge.onPairDeepLink(() => deepLinks++);
    const progress = { slug: "g", platform: "pc", done: 1, total: 2, label: "" };
    fake.emit("install-progress", progress);
    fake.emit("pair-deep-link", null);
    await stop();
    fake.emit("install-progress", progress);
    expect(seen).toEqual([progress]);
    expect(deepLinks).toBe(1);
  });
});

describe("spriteUrl", () => {
  it("encodes the whole text as one component", () => {
    expect(bridge.spriteUrl("g", "images/sprites", "a b/é.png")).toBe(
      "sprite://localhost/g%2Fimages%2Fsprites%2Fa%20b%2F%C3%A9.png");
    expect(bridge.spriteUrl("g", "live2d//", "//m.model3.json")).toBe(
      bridge.spriteUrl("g", "live2d", "m.model3.json"));
    expect(bridge.spriteUrl("g-1", "p", "(x)!~*'_.-")).toBe(
      "sprite://localhost/g-1%2Fp%2F(x)!~*'_.-");
  });
});

describe("local settings", () => {
  it("read their defaults on a first start", () => {
    expect(settings.defaultInstallDir()).toBe("/home/member/BrindlemothGames");
    expect(settings.ratePromptEnabled()).toBe(true);
    expect(settings.autoUpdateEnabled()).toBe(true);
    expect(settings.hideSpoilers()).toBe(false);
    expect(settings.spriteGameSlug()).toBe("");
    expect(settings.isRateSkipped("g", "1")).toBe(false);
  });

  it("store flags as 1 and 0 and read foreign values by their rule", () => {
    const flags: Array<[string, () => boolean, (on: boolean) => void, boolean]> = [
      ["zrk_rate_on_close", settings.ratePromptEnabled, settings.setRatePrompt, true],
      ["zrk_autoupdate", settings.autoUpdateEnabled, settings.setAutoUpdate, true],
      ["zrk_hide_spoilers", settings.hideSpoilers, settings.setHideSpoilers, false],
    ];
    for (const [key, read, write, foreignReadsAs] of flags) {
      write(false);
      expect(storage.getItem(key)).toBe("0");
      expect(read()).toBe(false);
      write(true);
      expect(storage.getItem(key)).toBe("1");
      expect(read()).toBe(true);
      storage.setItem(key, "yes");
      expect(read()).toBe(foreignReadsAs);
    }
  });

  it("keep the install root trimmed and fall back when it is empty", () => {
    settings.setDefaultInstallDir("  /data/games \n");
    expect(storage.getItem("zrk_install_dir")).toBe("/data/games");
    expect(settings.defaultInstallDir()).toBe("/data/games");
    storage.setItem("zrk_install_dir", "");
    expect(settings.defaultInstallDir()).toBe("/home/member/BrindlemothGames");
  });

  it("remove the sprite game for an empty slug and key skips by slug and version", () => {
    settings.setSpriteGameSlug("g");
    expect(settings.spriteGameSlug()).toBe("g");
    settings.setSpriteGameSlug("");
    expect(storage.has("zrk.sprites.game")).toBe(false);
    settings.setRateSkipped("a|b", "1.0@x");
    expect(storage.getItem("zrk_rateskip:a|b@1.0@x")).toBe("1");
    expect(settings.isRateSkipped("a|b", "1.0@x")).toBe(true);
    storage.setItem("zrk_rateskip:g@2", "0");
    expect(settings.isRateSkipped("g", "2")).toBe(false);
  });
});
