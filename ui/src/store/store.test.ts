import { afterEach, describe, expect, it, vi } from "vitest";

import { logout } from "../bridge";
import { stubPage } from "../testing/fake-shell";
import type { Game, InstallRecord } from "../types";
import { setServiceClockOffset } from "../util/service-clock";
import { pendingTeaser } from "../util/text";
import { Store } from "./store";

const settle = () => new Promise((r) => setTimeout(r, 0));

function game(slug: string, version: string, more: Partial<Game> = {}): Game {
  return {
    slug,
    title: slug,
    requiredTier: 0,
    version,
    distribution: "file",
    unlocked: true,
    versionsNewestFirst: [version],
    ...more,
  };
}

function record(slug: string, version: string, platform = "mac"): InstallRecord {
  return { slug, platform, version, installPath: `/games/${slug}/${platform}` };
}

// A command answer the test settles by hand.
function deferred() {
  let resolve!: (v: unknown) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

afterEach(() => vi.unstubAllGlobals());

/** An install_game stand-in whose runs the test ends by slug. */
function heldRuns() {
  const runs = new Map<string, ReturnType<typeof deferred>>();
  const install_game = (args: Record<string, unknown>) => {
    const d = deferred();
    runs.set(args.slug as string, d);
    return d.promise;
  };
  return { runs, install_game };
}

async function hydrated(games: Game[], records: InstallRecord[] = [], more = {}) {
  const page = stubPage({
    scan_installs: records,
    retag_version: null,
    cancel_install: null,
    discard_partial: null,
    ...more,
  });
  const store = new Store();
  store.platform = "mac";
  await store.hydrate(games);
  return { page, store };
}

describe("hydration", () => {
  it("keys records by their own slug and platform and heals legacy versions natively", async () => {
    const games = [
      game("a", "1.3", { versionsNewestFirst: ["1.3", "1.2"] }),
      game("b", "2", { versionAliases: { "build-17": "2" } }),
    ];
    const { page, store } = await hydrated(games, [
      record("a", "v1.2"),
      record("b", "build-17", "pc"),
      record("zz", "old"), // not in the catalogue: left alone
      record("a", "1.3", "pc"),
    ]);
    expect(page.named("scan_installs")).toEqual([{ root: "/home/member/BrindlemothGames" }]);
    expect(page.named("retag_version")).toEqual([
      { slug: "a", platform: "mac", version: "1.2" },
      { slug: "b", platform: "pc", version: "2" },
    ]);
    expect(store.get("a")).toMatchObject({ status: "update-available", installedVersion: "1.2" });
    expect(store.installedVersionOn("b", "pc")).toBe("2");
    expect(store.updatable()).toEqual(["a"]);
  });

  it("falls back to the install index, then to what it knew", async () => {
    const { page, store } = await hydrated([game("a", "1")], [], {
      scan_installs: () => Promise.reject("cannot adopt"),
      installed_records: [record("a", "1")],
    });
    expect(store.get("a").status).toBe("installed");
    page.answers.installed_records = () => Promise.reject("no data directory");
    await store.hydrate([game("a", "1")]);
    expect(store.get("a").status).toBe("installed");
  });

  it("subscribes to the native events once", async () => {
    const { page, store } = await hydrated([game("a", "1")]);
    await store.hydrate([game("a", "1")]);
    expect(page.shell.listen).toHaveBeenCalledTimes(3);
  });

  it("shows the games running before the page was loaded as playing, until they exit", async () => {
    const { page, store } = await hydrated([game("a", "1"), game("b", "1")], [record("a", "1")], {
      running_games: ["a|mac", "b|pc"],
      stop_game: null,
    });
    expect(store.get("a").status).toBe("playing");
    expect(store.playing).toEqual(new Set(["a|mac", "b|pc"]));
    store.stop("a");
    expect(page.named("stop_game")).toEqual([{ slug: "a", platform: "mac" }]);
    page.emit("game-exited", { slug: "a", platform: "mac" });
    expect(store.get("a").status).toBe("installed");
    // Read once: from then on the page follows the games' events.
    await store.hydrate([game("a", "1")]);
    expect(page.named("running_games")).toHaveLength(1);
    expect(store.get("a").status).toBe("installed");
  });
});

describe("the service's clock", () => {
  afterEach(() => {
    setServiceClockOffset(0);
    vi.useRealTimers();
  });

  it("counts a version's unlock from the service's time when the member's clock is two days fast", async () => {
    const service = Date.UTC(2026, 5, 1, 12, 0, 0);
    const day = 86400;
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(service + 2 * day * 1000);
    const unlocksAt = service / 1000 + 4 * day + 23 * 3600 + 30;
    const pending = { version: "2.2.0", unlockTier: 9, unlocksAt };
    const { store } = await hydrated([game("a", "2.1.0", { pending })], [], {
      service_clock: -2 * day * 1000,
    });
    expect(pendingTeaser(store.catalogGame("a")!.pending!).text).toBe("Latest v2.2.0 unlocks in 4d 23h");
    // Ten hours later on both clocks, the count has gone down by as much.
    vi.setSystemTime(Date.now() + 10 * 3600 * 1000);
    expect(pendingTeaser(pending).text).toBe("Latest v2.2.0 unlocks in 4d 13h");
  });

  it("keeps counting on the member's clock while no answer told the service's", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(Date.UTC(2026, 5, 1));
    const pending = { version: "2", unlockTier: 9, unlocksAt: Date.now() / 1000 + 7200 };
    await hydrated([game("a", "1", { pending })], [], { service_clock: null });
    expect(pendingTeaser(pending).text).toBe("Latest v2 unlocks in 2h");
  });
});

describe("installs", () => {
  it("runs one at a time, records success and keeps failures but cancellations", async () => {
    const { runs: answers, install_game } = heldRuns();
    const { page, store } = await hydrated([game("a", "1"), game("b", "2"), game("c", "3")], [], {
      install_game,
    });
    store.enqueue("a");
    store.enqueue("b");
    store.enqueue("c");
    store.enqueue("b");
    store.enqueue("a"); // running: nothing
    expect(page.named("install_game")).toEqual([
      { slug: "a", platform: "mac", installDir: "/home/member/BrindlemothGames/a/mac" },
    ]);
    expect([store.get("a").status, store.get("b").status]).toEqual(["downloading", "queued"]);
    expect(store.activeSlugs()).toEqual(["a", "b", "c"]);

    answers.get("a")!.resolve(null);
    await settle();
    expect(store.get("a")).toMatchObject({ status: "installed", installedVersion: "1",
      installPath: "/home/member/BrindlemothGames/a/mac" });
    answers.get("b")!.reject("HTTP status server error (503 Service Unavailable)");
    await settle();
    expect(store.get("b")).toMatchObject({ status: "not-installed",
      error: "HTTP status server error (503 Service Unavailable)" });
    answers.get("c")!.reject("install Cancelled");
    await settle();
    expect(store.get("c").error).toBeUndefined();
    store.enqueue("b");
    expect(store.get("b").error).toBeUndefined();
  });

  it("reinstalls into the recorded folder and uses a chosen root otherwise", async () => {
    const { page, store } = await hydrated([game("a", "2"), game("b", "1")], [record("a", "1")], {
      install_game: null,
    });
    store.setInstallTarget("b", "/mnt/big");
    store.enqueue("a");
    store.enqueue("b");
    await settle();
    expect(page.named("install_game").map((a) => (a as { installDir: string }).installDir))
      .toEqual(["/games/a/mac", "/mnt/big/b/mac"]);
  });

  it("refuses a slug that is no plain folder name, with an error and no command", async () => {
    const { page, store } = await hydrated([game("../x", "1")], [], { install_game: null });
    store.enqueue("../x");
    await settle();
    expect(store.get("../x").error).toMatch(/not a plain folder name/);
    store.cancel("../x");
    expect(page.named("install_game")).toEqual([]);
    expect(page.named("discard_partial")).toEqual([]);
  });

  it("repaints progress for the installing key only, through the progress listeners", async () => {
    const { page, store } = await hydrated([game("a", "1")], [], {
      install_game: () => new Promise(() => {}),
    });
    const changes = vi.fn();
    const progress = vi.fn();
    store.subscribe(changes);
    store.onProgress(progress);
    store.enqueue("a");
    changes.mockClear();
    page.emit("install-progress", { slug: "a", platform: "mac", done: 4, total: 10, label: "" });
    page.emit("install-progress", { slug: "a", platform: "pc", done: 1, total: 9, label: "" });
    expect(store.get("a").progress).toEqual({ done: 4, total: 10 });
    expect(progress.mock.calls).toEqual([["a"]]);
    expect(changes).toHaveBeenCalledTimes(1); // "a|pc" taken up as an install of its own
    expect(store.installing).toEqual(new Set(["a|mac", "a|pc"]));
  });
});

describe("installs the page did not start", () => {
  const report = (slug: string, done: number, total: number) => ({
    slug,
    platform: "mac",
    done,
    total,
    label: "",
  });
  const ended = (error: string | null, installDir?: string) => ({
    error,
    ...(installDir === undefined ? {} : { installDir }),
    platform: "mac",
    slug: "a",
  });
  const elsewhere = "/mnt/games/a/mac";

  it("takes one up from its progress and ends it when the native side says it ended", async () => {
    // A repair of the installed version: its record does not change.
    const written = [record("a", "2")];
    const { page, store } = await hydrated([game("a", "2"), game("b", "1")], written, {
      installed_records: () => written,
    });
    page.emit("install-progress", report("a", 3, 10));
    expect(store.get("a")).toMatchObject({
      status: "downloading",
      progress: { done: 3, total: 10 },
    });
    expect(store.activeSlugs()).toEqual(["a"]);
    page.emit("install-progress", report("a", 10, 10));
    await settle();
    expect(store.get("a").status).toBe("downloading"); // extracting, maybe for long
    page.emit("install-ended", ended(null, "/games/a/mac"));
    await settle();
    expect(store.get("a")).toEqual({
      status: "installed",
      installedVersion: "2",
      installPath: "/games/a/mac",
    });
    expect(store.activeSlugs()).toEqual([]);
    expect(page.named("install_game")).toEqual([]);
  });

  it("a failure keeps its text and a cancellation none, as the page's own would", async () => {
    for (const [error, kept] of [
      ["No space left on device", "No space left on device"],
      ["cancelled", undefined],
    ] as const) {
      const { page, store } = await hydrated([game("a", "1")]);
      page.emit("install-progress", report("a", 3, 10));
      page.emit("install-ended", ended(error, elsewhere));
      await settle();
      expect(store.get("a")).toEqual({ status: "not-installed", ...(kept ? { error: kept } : {}) });
      expect(store.installing.size).toBe(0);
      expect(page.named("discard_partial")).toEqual([]);
    }
  });

  it("cancel waits for its end, then discards the folder it wrote", async () => {
    const { page, store } = await hydrated([game("a", "1")]);
    page.emit("install-progress", report("a", 3, 10));
    store.cancel("a");
    page.emit("install-progress", report("a", 4, 10));
    await settle();
    expect(page.named("cancel_install")).toEqual([{ slug: "a", platform: "mac" }]);
    expect(page.named("discard_partial")).toEqual([]);
    expect(store.get("a").status).toBe("downloading");
    page.emit("install-ended", ended("cancelled", elsewhere));
    await settle();
    expect(page.named("discard_partial")).toEqual([{ installDir: elsewhere }]);
    expect(store.get("a")).toEqual({ status: "not-installed" });
  });

  it("cancel then install again before it ended keeps the folder for the new install", async () => {
    const { page, store } = await hydrated([game("a", "1")], [], { install_game: null });
    page.emit("install-progress", report("a", 3, 10));
    store.cancel("a");
    store.enqueue("a");
    page.emit("install-ended", ended("cancelled", elsewhere));
    await settle();
    expect(page.named("discard_partial")).toEqual([]);
    expect(page.named("install_game")).toEqual([
      { slug: "a", platform: "mac", installDir: elsewhere },
    ]);
  });

  it("resumed, then cancelled before it ended, it installs nothing and is discarded", async () => {
    const { page, store } = await hydrated([game("a", "1")], [], { install_game: null });
    page.emit("install-progress", report("a", 3, 10));
    store.pause("a");
    store.enqueue("a");
    store.cancel("a");
    page.emit("install-ended", ended("cancelled", elsewhere));
    await settle();
    expect(page.named("install_game")).toEqual([]);
    expect(page.named("discard_partial")).toEqual([{ installDir: elsewhere }]);
    expect(store.get("a")).toEqual({ status: "not-installed" });
  });

  it("a pause keeps its files; resume installs into its folder once it ended", async () => {
    const { page, store } = await hydrated([game("a", "1")], [], { install_game: null });
    page.emit("install-progress", report("a", 3, 10));
    store.pause("a");
    expect(store.get("a").status).toBe("paused");
    store.enqueue("a");
    await settle();
    expect(page.named("install_game")).toEqual([]); // the native side runs one per game
    page.emit("install-ended", ended("cancelled", elsewhere));
    await settle();
    expect(page.named("install_game")).toEqual([
      { slug: "a", platform: "mac", installDir: elsewhere },
    ]);
    expect(page.named("discard_partial")).toEqual([]);
  });

  it("a located folder is never discarded and a pause of it leaves nothing to resume", async () => {
    const { page, store } = await hydrated([game("a", "1")]);
    page.emit("install-progress", { ...report("a", 3, 10), label: "Hashing" });
    store.pause("a");
    store.cancel("a");
    page.emit("install-ended", ended("That folder holds no game."));
    await settle();
    expect(page.named("discard_partial")).toEqual([]);
    expect(store.get("a")).toEqual({ status: "not-installed", error: "That folder holds no game." });
  });

  it("an end the page saw no report of reads the records again when it installed", async () => {
    let written: InstallRecord[] = [];
    const { page, store } = await hydrated([game("a", "1")], [], {
      installed_records: () => written,
    });
    page.emit("install-ended", ended("No space left on device", elsewhere));
    await settle();
    expect(page.named("installed_records")).toEqual([]);
    written = [record("a", "1")];
    page.emit("install-ended", ended(null, "/games/a/mac"));
    await settle();
    expect(store.get("a")).toMatchObject({ status: "installed", installPath: "/games/a/mac" });
  });
});

describe("pause and cancel", () => {
  async function running(records: InstallRecord[] = []) {
    const run = deferred();
    const setup = await hydrated([game("a", "2")], records, { install_game: () => run.promise });
    setup.store.enqueue("a");
    return { ...setup, run };
  }

  it("pause stops the run, keeps the files and shows paused; resume queues it again", async () => {
    const { page, store, run } = await running();
    store.pause("a");
    expect(page.named("cancel_install")).toEqual([{ slug: "a", platform: "mac" }]);
    expect(store.get("a").status).toBe("paused");
    // Resumed before the stopped run answered: it runs again once it has.
    store.enqueue("a");
    run.reject("cancelled");
    await settle();
    expect(page.named("install_game")).toHaveLength(2);
    expect(page.named("discard_partial")).toEqual([]);
  });

  it("cancel removes the partial folder only after the cancelled run answered", async () => {
    const { page, store, run } = await running();
    store.cancel("a");
    await settle();
    expect(page.named("discard_partial")).toEqual([]);
    run.reject("cancelled");
    await settle();
    expect(page.named("discard_partial")).toEqual([
      { installDir: "/home/member/BrindlemothGames/a/mac" },
    ]);
    expect(store.get("a").status).toBe("not-installed");
  });

  it("cancel never removes the folder of a game with an install record", async () => {
    const { page, store, run } = await running([record("a", "1")]);
    store.cancel("a");
    run.reject("cancelled");
    await settle();
    expect(page.named("cancel_install")).toHaveLength(1);
    expect(page.named("discard_partial")).toEqual([]);
    expect(store.get("a")).toMatchObject({ status: "update-available", installedVersion: "1" });
  });

  it("cancel keeps what a run finished before it noticed", async () => {
    const { page, store, run } = await running();
    store.cancel("a");
    run.resolve(null);
    await settle();
    expect(page.named("discard_partial")).toEqual([]);
    expect(store.get("a").status).toBe("installed");
  });

  it("cancel of a paused or waiting game removes its folder at once", async () => {
    const { page, store, run } = await running();
    store.pause("a");
    run.reject("cancelled");
    await settle();
    store.cancel("a");
    expect(page.named("discard_partial")).toEqual([
      { installDir: "/home/member/BrindlemothGames/a/mac" },
    ]);
    expect(store.get("a").status).toBe("not-installed");
  });
});

describe("other operations", () => {
  it("verify queues a repair only when files are missing or corrupted", async () => {
    const { page, store } = await hydrated([game("a", "1")], [record("a", "1")], {
      verify_game: { missing: 0, mismatched: 0 },
      install_game: () => new Promise(() => {}),
    });
    await expect(store.verify("a")).resolves.toEqual({ missing: 0, mismatched: 0 });
    expect(page.named("install_game")).toEqual([]);
    page.answers.verify_game = { missing: 0, mismatched: 2 };
    await store.verify("a");
    expect(page.named("install_game")).toEqual([
      { slug: "a", platform: "mac", installDir: "/games/a/mac" },
    ]);
  });

  it("a repair that cannot run ends with its error kept with the game", async () => {
    const { runs, install_game } = heldRuns();
    const { store } = await hydrated([game("a", "1")], [record("a", "1")], {
      verify_game: { missing: 1, mismatched: 1 },
      install_game,
    });
    await store.verify("a");
    expect(store.get("a").status).toBe("downloading");
    runs.get("a")!.reject("not logged in");
    await settle();
    expect(store.get("a")).toMatchObject({ status: "installed", error: "not logged in" });
    expect(store.activeSlugs()).toEqual([]);
    // Verified again, the repair runs again, and its success clears the error.
    await store.verify("a");
    expect(store.get("a").error).toBeUndefined();
    runs.get("a")!.resolve(null);
    await settle();
    expect(store.get("a")).toMatchObject({ status: "installed", installedVersion: "1" });
  });

  it("rescan answers the number of records, or 0 keeping the records when it fails", async () => {
    const { page, store } = await hydrated([game("a", "1")], [record("a", "1")]);
    page.answers.scan_installs = () => Promise.reject("cannot adopt /x");
    await expect(store.rescanInto("/x")).resolves.toBe(0);
    expect(store.get("a").status).toBe("installed");
    page.answers.scan_installs = [record("a", "1"), record("b", "1")];
    await expect(store.rescanInto("/y")).resolves.toBe(2);
  });

  it("launch marks playing until the game exits; failures reach the caller", async () => {
    const { page, store } = await hydrated([game("a", "1")], [record("a", "1")], {
      launch_game: null,
      stop_game: null,
    });
    await store.launch("a");
    expect(store.get("a").status).toBe("playing");
    store.stop("a");
    expect(store.get("a").status).toBe("playing");
    page.emit("game-exited", { slug: "a", platform: "mac" });
    expect(store.get("a").status).toBe("installed");
    page.answers.launch_game = () => Promise.reject("no launch target");
    await expect(store.launch("a")).rejects.toBe("no launch target");
  });

  it("an update published while the game runs waits in Updates until the game has ended", async () => {
    const { page, store } = await hydrated([game("a", "1.0", { versionsNewestFirst: ["1.0"] })], [record("a", "1.0")], {
      launch_game: null,
    });
    await store.launch("a");
    store.setCatalog([game("a", "1.1", { versionsNewestFirst: ["1.1", "1.0"] })]);
    expect(store.get("a")).toMatchObject({ status: "playing", installedVersion: "1.0", updateWaits: true });
    expect(store.updatable()).toEqual(["a"]);
    page.emit("game-exited", { slug: "a", platform: "mac" });
    expect(store.get("a")).toMatchObject({ status: "update-available" });
    expect(store.get("a").updateWaits).toBeUndefined();
    expect(store.updatable()).toEqual(["a"]);
  });

  it("locate adopts the folder as the record and always ends the hashing mark", async () => {
    const { page, store } = await hydrated([game("a", "3")], [], {
      locate_existing: { version: "3", files: 12 },
    });
    await expect(store.locateExisting("a", "/old/a")).resolves.toEqual({ version: "3", files: 12 });
    expect(store.get("a")).toMatchObject({ status: "installed", installPath: "/old/a" });
    page.answers.locate_existing = () => Promise.reject("That folder does not exist.");
    await expect(store.locateExisting("a", "/nope")).rejects.toBe("That folder does not exist.");
    expect(store.installing.size).toBe(0);
  });

  it("android launches by package and says when there is none", async () => {
    const { page, store } = await hydrated([game("a", "1", { androidPackage: "com.a" }),
      game("b", "1")], [], { launch_apk: null, installed_apks: [] });
    store.platform = "android";
    await store.launch("a");
    expect(page.named("launch_apk")).toEqual([{ package: "com.a" }]);
    await expect(store.launch("b")).rejects.toThrow("This game isn't installed.");
  });
});

describe("a run ends in the state it reached", () => {
  // "a" (v1.2 on mac) runs, "b" waits; meanwhile the member does `act`, then the run of "a" ends.
  const cases: Array<{
    case: string;
    act: (store: Store) => void;
    end: (run: ReturnType<typeof deferred>) => void;
    a: Record<string, unknown>;
  }> = [
    {
      case: "paused while the archive was extracted: the run still finished",
      act: (s) => s.pause("a"),
      end: (run) => run.resolve(null),
      a: { status: "installed", installedVersion: "1.2" },
    },
    {
      case: "cancelled while a request hung: the request ended as cancelled",
      act: (s) => s.cancel("a"),
      end: (run) => run.reject("request cancelled"),
      a: { status: "not-installed", error: undefined },
    },
    {
      case: "a request stayed silent for a minute: its failure is kept",
      act: () => {},
      end: (run) => run.reject("No answer from the service for 60 s"),
      a: { status: "not-installed", error: "No answer from the service for 60 s" },
    },
    {
      case: "the member looked at the PC catalogue while it ran",
      act: (s) => {
        s.setPlatform("pc");
        s.setCatalog([game("a", "1.3")]);
      },
      end: (run) => run.resolve(null),
      a: { status: "installed", installedVersion: "1.2" },
    },
  ];

  it.each(cases)("$case", async ({ act, end, a }) => {
    const { runs, install_game } = heldRuns();
    const { page, store } = await hydrated([game("a", "1.2"), game("b", "1")], [], { install_game });
    store.enqueue("a");
    store.enqueue("b");
    act(store);
    end(runs.get("a")!);
    await settle();
    // Back on the platform of the install, as the platform switch leaves it.
    store.setPlatform("mac");
    store.setCatalog([game("a", "1.2"), game("b", "1")]);
    const view = store.get("a") as unknown as Record<string, unknown>;
    expect(Object.fromEntries(Object.keys(a).map((k) => [k, view[k]]))).toEqual(a);
    expect(store.activeSlugs()).toEqual(["b"]);
    expect(page.named("install_game").map((c) => (c as { slug: string }).slug)).toEqual(["a", "b"]);
  });
});

describe("what the member pressed while an install ran", () => {
  const folder = "/mnt/games/a/mac";
  const report = { slug: "a", platform: "mac", done: 10, total: 10, label: "Extracting…" };
  const ended = (error: string | null) => ({ error, installDir: folder, platform: "mac", slug: "a" });

  // Each road an install runs by: this page's own run, or one taken up after a reload.
  async function roads(newest = "1") {
    const runs: Array<ReturnType<typeof deferred>> = [];
    const written = [{ ...record("a", newest), installPath: folder }];
    const setup = await hydrated([game("a", "1")], [], {
      install_game: () => (runs.push(deferred()), runs[runs.length - 1].promise),
      installed_records: () => written,
      logout: null,
    });
    setup.store.setInstallTarget("a", "/mnt/games");
    return {
      ...setup,
      own: {
        start: () => setup.store.enqueue("a"),
        end: (error: string | null) =>
          error === null ? runs[runs.length - 1].resolve(null) : runs[runs.length - 1].reject(error),
      },
      taken: {
        start: () => setup.page.emit("install-progress", report),
        end: (error: string | null) => setup.page.emit("install-ended", ended(error)),
      },
    };
  }
  const presses: Array<[string, (s: Store) => void]> = [
    ["pause then resume", (s) => (s.pause("a"), s.enqueue("a"))],
    ["cancel then install", (s) => (s.cancel("a"), s.enqueue("a"))],
  ];
  const cases = (["own", "taken"] as const).flatMap((road) =>
    presses.map(([name, press]) => ({ road, name, press })),
  );

  it.each(cases)("$road install, $name, then sign out: none runs after", async ({ road, press }) => {
    const setup = await roads();
    const { page, store } = setup;
    setup[road].start();
    press(store);
    const stopping = store.stopAll();
    store.enqueue("a"); // pressed while signing out
    setup[road].end("cancelled");
    await stopping;
    await logout();
    await settle();
    const sent = page.calls.length;
    page.emit("install-ended", ended("cancelled"));
    await settle();
    expect(page.calls.slice(sent)).toEqual([]);
    // The only install sent is the one running before Sign out.
    expect(page.named("install_game")).toHaveLength(road === "own" ? 1 : 0);
    expect(page.calls.map(([c]) => c).slice(page.calls.findIndex(([c]) => c === "logout"))).toEqual(["logout"]);
    expect(page.named("discard_partial")).toEqual([]); // the member's last word was install
    expect(store.activeSlugs()).toEqual([]);
    // A failed sign-out leaves the page as it was: installs start again.
    store.reopen();
    store.enqueue("a");
    await settle();
    expect(page.named("install_game")).toHaveLength(road === "own" ? 2 : 1);
  });

  it.each(cases)("$road install, $name, then the run succeeds: it runs once", async ({ road, press }) => {
    const setup = await roads();
    const { page, store } = setup;
    setup[road].start();
    press(store);
    setup[road].end(null);
    await settle();
    expect(page.named("install_game")).toHaveLength(road === "own" ? 1 : 0);
    expect(page.named("discard_partial")).toEqual([]);
    expect(store.get("a")).toEqual({ status: "installed", installedVersion: "1", installPath: folder });
    expect(store.activeSlugs()).toEqual([]);
  });

  it.each(["own", "taken"] as const)(
    "%s install resumed into a release newer than the catalogue shows that one",
    async (road) => {
      const setup = await roads("1.1");
      const { store } = setup;
      setup[road].start();
      store.pause("a");
      setup[road].end("cancelled");
      await settle();
      store.enqueue("a");
      await settle();
      // The resumed run is always the page's own.
      setup.own.end(null);
      await settle();
      expect(store.get("a")).toMatchObject({ status: "installed", installedVersion: "1.1" });
      expect(store.catalogGame("a")).toMatchObject({ version: "1.1", versionsNewestFirst: ["1.1", "1"] });
      expect(store.updatable()).toEqual([]);
    },
  );
});

describe("reviews", () => {
  const reviews = (avg: number, ratingCount: number, mine: string[] = []) => ({
    summary: { avg, ratingCount, reviewCount: ratingCount },
    reviews: [],
    mine: mine.map((version) => ({ version, displayVersion: "", rating: 5, reviewText: "", perspective: "" })),
    distribution: [],
  });

  it("a saved review is read back once, for every view showing the game", async () => {
    let answer = reviews(4, 2);
    const { page, store } = await hydrated([game("a", "1")], [], {
      get_reviews: () => answer,
      submit_review: null,
    });
    let told = 0;
    store.subscribe(() => told++);
    await store.loadReviews("a");
    expect(store.get("a").rating).toEqual({ avg: 4, ratingCount: 2, reviewCount: 2 });
    answer = reviews(4.3, 3, ["1"]);
    await store.saveReview({ slug: "a", version: "1", rating: 5, reviewText: "", perspective: "All Perspectives" });
    await settle();
    expect(page.named("get_reviews")).toEqual([{ slug: "a" }, { slug: "a" }]);
    expect(store.reviewsOf("a")).toEqual(answer);
    expect(store.get("a").rating).toEqual({ avg: 4.3, ratingCount: 3, reviewCount: 3 });
    expect(told).toBe(2);
    expect(store.get("b").rating).toBeUndefined();
  });

  it("an older read answering after a newer one does not take its place; a failure keeps both", async () => {
    const answers = [deferred(), deferred(), deferred()];
    const asked = [...answers];
    const { store } = await hydrated([game("a", "1")], [], {
      get_reviews: () => asked.shift()!.promise,
    });
    const first = store.loadReviews("a");
    const second = store.loadReviews("a");
    answers[1].resolve(reviews(4, 3, ["1"]));
    await second;
    answers[0].resolve(reviews(4, 2));
    await first;
    expect(store.reviewsOf("a")).toEqual(reviews(4, 3, ["1"]));
    const failed = store.loadReviews("a");
    answers[2].reject("HTTP status server error (500)");
    await expect(failed).rejects.toBe("HTTP status server error (500)");
    expect(store.reviewsOf("a")).toEqual(reviews(4, 3, ["1"]));
  });

  it("a review the service refused is not read back", async () => {
    const { page, store } = await hydrated([game("a", "1")], [], {
      get_reviews: reviews(4, 2),
      submit_review: () => Promise.reject("not logged in"),
    });
    const review = { slug: "a", version: "1", rating: 5, reviewText: "", perspective: "" };
    await expect(store.saveReview(review)).rejects.toBe("not logged in");
    expect(page.named("get_reviews")).toEqual([]);
  });
});

describe("other state rules", () => {
  it("uninstall takes a waiting update out of the queue, so it never reinstalls the game", async () => {
    const run = deferred();
    const { page, store } = await hydrated([game("a", "2"), game("b", "2")], [record("a", "1")], {
      install_game: (args: Record<string, unknown>) => (args.slug === "b" ? run.promise : null),
      uninstall_game: null,
    });
    store.enqueue("b");
    store.enqueue("a");
    await store.uninstall("a");
    run.resolve(null);
    await settle();
    expect(page.named("install_game").map((c) => (c as { slug: string }).slug)).toEqual(["b"]);
    expect(store.get("a").status).toBe("not-installed");
  });

  it("a pause while a folder is located leaves the located game installed", async () => {
    const located = deferred();
    const { store } = await hydrated([game("a", "3")], [], { locate_existing: () => located.promise });
    const locating = store.locateExisting("a", "/old/a");
    store.pause("a");
    located.resolve({ version: "3", files: 12 });
    await locating;
    expect(store.get("a").status).toBe("installed");
    expect(store.activeSlugs()).toEqual([]);
  });

  it("of two records with one slug the catalogue keeps the first", async () => {
    const { store } = await hydrated([game("a", "1", { title: "First" }), game("a", "2", { title: "Second" })]);
    expect(store.catalogGame("a")?.title).toBe("First");
    expect(store.get("a").status).toBe("not-installed");
  });

  it("stopping all ends the waiting installs and answers once the running ones ended", async () => {
    const run = deferred();
    const { page, store } = await hydrated([game("a", "1"), game("b", "1"), game("c", "1")], [], {
      install_game: () => run.promise,
    });
    store.enqueue("a");
    store.enqueue("b");
    // One running since before this page was loaded.
    page.emit("install-progress", { slug: "c", platform: "mac", done: 1, total: 9, label: "" });
    let stopped = false;
    const stopping = store.stopAll().then(() => (stopped = true));
    await settle();
    expect(page.named("cancel_install")).toEqual([
      { slug: "a", platform: "mac" },
      { slug: "c", platform: "mac" },
    ]);
    run.reject("cancelled");
    await settle();
    expect(stopped).toBe(false);
    const end = { error: "cancelled", installDir: "/x/c/mac", platform: "mac", slug: "c" };
    page.emit("install-ended", end);
    await stopping;
    await settle();
    expect(page.named("install_game")).toHaveLength(1);
    expect(page.named("discard_partial")).toEqual([]);
    expect(store.activeSlugs()).toEqual([]);
  });
});

describe("repairs and paused bars", () => {
  const report = (done: number) => ({ slug: "a", platform: "mac", done, total: 10, label: "" });

  it("a paused install keeps its amount until the resumed one reports, and a cancel drops it", async () => {
    const { runs, install_game } = heldRuns();
    const { page, store } = await hydrated([game("a", "1")], [], { install_game });
    store.enqueue("a");
    page.emit("install-progress", report(4));
    store.pause("a");
    runs.get("a")!.reject("cancelled");
    await settle();
    expect(store.get("a")).toEqual({ status: "paused", progress: { done: 4, total: 10 } });
    store.enqueue("a");
    await settle();
    expect(store.get("a")).toEqual({ status: "downloading", progress: { done: 4, total: 10 } });
    page.emit("install-progress", report(5));
    store.pause("a");
    runs.get("a")!.reject("cancelled");
    await settle();
    store.cancel("a");
    expect(store.get("a")).toEqual({ status: "not-installed" });
  });

  it("a repair the native side still waits for is queued again at load, and its end clears it", async () => {
    const { runs, install_game } = heldRuns();
    const { page, store } = await hydrated([game("a", "1"), game("b", "1")], [record("a", "1"), record("b", "1")], {
      pending_repairs: ["a|mac", "gone|mac"],
      install_game,
    });
    expect(page.named("install_game")).toEqual([{ slug: "a", platform: "mac", installDir: "/games/a/mac" }]);
    expect(store.get("a")).toMatchObject({ status: "downloading", repair: true });
    expect(store.get("b").repair).toBeUndefined();
    const ended = store.repairEnded("a");
    runs.get("a")!.resolve(null);
    await expect(ended).resolves.toBeNull();
    expect(store.get("a")).toEqual({ status: "installed", installedVersion: "1", installPath: "/games/a/mac" });
  });

  it("a repair that fails stays needed and tells its failure; a pause tells nothing", async () => {
    const { runs, install_game } = heldRuns();
    const { store } = await hydrated([game("a", "1")], [record("a", "1")], {
      verify_game: { missing: 0, mismatched: 2 },
      install_game,
    });
    await store.verify("a");
    let told: string | null | undefined;
    void store.repairEnded("a").then((end) => (told = end));
    store.pause("a");
    runs.get("a")!.reject("cancelled");
    await settle();
    expect(told).toBeUndefined();
    store.enqueue("a");
    await settle();
    runs.get("a")!.reject("/g/data/a.bin is a folder holding other files");
    await settle();
    expect(told).toBe("/g/data/a.bin is a folder holding other files");
    expect(store.get("a")).toMatchObject({ status: "installed", repair: true });
  });
});
