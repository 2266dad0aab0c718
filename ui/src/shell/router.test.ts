// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from "vitest";

import { stubPage } from "../testing/fake-shell";
import type { Game, Me } from "../types";

const account: Me = { userId: 1, name: "Ada", tier: 4, source: "subscribestar" };
const game = (slug: string, unlocked = true, version = "1"): Game => ({
  slug, title: slug, requiredTier: 0, version, distribution: "file", unlocked,
  versionsNewestFirst: [version],
});

// The views stand in as headings: these tests are about routing, not drawing.
const VIEWS: Array<[string, string, string]> = [
  ["../views/home", "renderHome", "Home"],
  ["../views/library", "renderLibrary", "Library"],
  ["../views/browse", "renderBrowse", "Browse all"],
  ["../views/calendar", "renderCalendar", "Calendar"],
  ["../views/updates", "renderUpdates", "Updates"],
  ["../views/downloads", "renderDownloads", "Downloads"],
  ["../views/settings", "renderSettings", "Settings"],
  ["../sprites/prepare", "prepareSpritesTab", "Sprites"],
];

function standInViews(): void {
  for (const [path, name, label] of VIEWS) {
    vi.doMock(path, () => ({
      [name]: (ma: HTMLElement, games: unknown) => {
        ma.innerHTML = `<h1>${label}</h1>`;
        if (Array.isArray(games)) ma.dataset.titles = games.map((g: Game) => g.title).join(",");
      },
    }));
  }
}

// Fresh modules per test: the router and the store are single instances of the page.
async function started(games: Game[], answers: Record<string, unknown> = {}) {
  vi.resetModules();
  standInViews();
  const page = stubPage({ scan_installs: [], ...answers });
  document.body.innerHTML = '<div id="app"></div>';
  const router = await import("./router");
  const { store } = await import("../store/store");
  store.platform = "mac";
  await store.hydrate(games);
  const root = document.getElementById("app")!;
  router.startApp(root, account, games, "mac");
  const text = (sel: string) => root.querySelector(sel)?.textContent?.trim();
  const shown = (sel: string) => !root.querySelector<HTMLElement>(sel)!.hidden;
  const active = () => [...root.querySelectorAll<HTMLElement>(".nav-item.active")].map((e) => e.dataset.nav);
  return { page, router, store, root, text, shown, active };
}

// Each test loads the router with every view afresh, which takes a while on a busy machine.
vi.setConfig({ testTimeout: 120_000 });

beforeEach(() => vi.restoreAllMocks());

describe("router", () => {
  it("opens Home highlighted, and any other id draws Home with nothing highlighted", async () => {
    const { router, text, active } = await started([game("a")]);
    expect(text("#ma h1")).toBe("Home");
    expect(active()).toEqual(["home"]);
    router.navigate("updates");
    expect([text("#ma h1"), active()]).toEqual(["Updates", ["updates"]]);
    router.navigate("nowhere");
    expect([text("#ma h1"), active()]).toEqual(["Home", []]);
  });

  it("runs the clean-ups of the view it leaves", async () => {
    const { router } = await started([game("a")]);
    const { onLeave } = await import("../util/nav");
    const cleanup = vi.fn();
    onLeave(cleanup);
    router.navigate("library");
    expect(cleanup).toHaveBeenCalledOnce();
  });
});

describe("selectPlatform", () => {
  it("answers the current list for the current platform without a request", async () => {
    const games = [game("a")];
    const { router, page } = await started(games);
    await expect(router.selectPlatform("mac")).resolves.toBe(games);
    expect(page.named("get_library")).toEqual([]);
  });

  it("loads another platform once, makes it current and recounts the locked games", async () => {
    const pc = [game("p1", false), game("p2", false), game("p3")];
    const { router, page, store, text, shown } = await started([game("a")], { get_library: pc });
    expect(shown("#upgrade-btn")).toBe(false);
    await expect(router.selectPlatform("pc")).resolves.toEqual(pc);
    expect(store.platform).toBe("pc");
    expect([...store.catalog.keys()]).toEqual(["p1", "p2", "p3"]);
    expect(text("#upgrade-btn")).toBe("🔒 2 games locked — upgrade →");
    expect(text("#m-upgrade")).toBe("🔒 2 games locked — upgrade →");
    await router.selectPlatform("mac");
    await router.selectPlatform("pc");
    expect(page.named("get_library")).toEqual([{ platform: "pc" }]);
    expect(shown("#upgrade-btn")).toBe(true);
  });

  it("keeps the old list under a platform whose library cannot be loaded", async () => {
    const games = [game("a", false)];
    const { router, store } = await started(games, {
      get_library: () => Promise.reject("HTTP status server error (502 Bad Gateway)"),
    });
    await expect(router.selectPlatform("android")).resolves.toBe(games);
    expect(store.platform).toBe("android");
  });
});

describe("refresh", () => {
  it("takes the new account and library and redraws the current tab", async () => {
    const { router, page, store, text } = await started([game("a")], {
      get_me: { ...account, tier: 24 },
      get_library: [game("a", true, "2"), game("b", false)],
      get_calendar: () => Promise.reject("calendar down"),
    });
    page.answers.scan_installs = [{ slug: "a", platform: "mac", version: "1", installPath: "/g/a" }];
    router.navigate("updates");
    await router.refresh();
    expect(text("#tier-chip")).toBe("$25 tier");
    expect(text("#m-tier")).toBe("$25 tier");
    expect(text("#upgrade-btn")).toBe("🔒 1 game locked — upgrade →");
    expect(text("#nav-badge-updates")).toBe("1");
    expect(store.get("a").status).toBe("update-available");
    expect(text("#ma h1")).toBe("Updates");
  });

  it("changes nothing when the account or library fails, but redraws", async () => {
    const { router, page, text } = await started([game("a", false)], {
      get_me: () => Promise.reject("HTTP status client error (401 Unauthorized)"),
      get_library: [],
      get_calendar: [],
    });
    await router.refresh();
    expect(text("#tier-chip")).toBe("$5 tier");
    expect(text("#upgrade-btn")).toBe("🔒 1 game locked — upgrade →");
    expect(page.named("logout")).toEqual([]);
    expect(text("#ma h1")).toBe("Home");
  });
});

describe("badges", () => {
  it("count updatable unlocked games and active installs of the current platform", async () => {
    const { store, text, shown } = await started(
      [game("a", true, "2"), game("b", false, "2"), game("c")],
      {
        scan_installs: [
          { slug: "a", platform: "mac", version: "1", installPath: "/g/a" },
          { slug: "b", platform: "mac", version: "1", installPath: "/g/b" },
        ],
        install_game: () => new Promise(() => {}),
      },
    );
    expect(text("#nav-badge-updates")).toBe("1"); // b is locked
    expect(shown("#nav-badge-downloads")).toBe(false);
    store.enqueue("c");
    store.enqueue("a");
    expect(text("#nav-badge-downloads")).toBe("2");
    store.paused.add("zz|pc"); // another platform's mark counts nowhere here
    store.emit();
    expect(text("#nav-badge-downloads")).toBe("2");
  });
});

// An answer the test gives by hand, after other work ran.
function later<T>() {
  let give!: (v: T) => void;
  const promise = new Promise<T>((resolve) => (give = resolve));
  return { promise, give };
}

describe("late answers", () => {
  type Started = Awaited<ReturnType<typeof started>>;
  const macGames = [game("m", true, "1.2")];
  const pcGames = [game("p", true, "1.3")];
  // Each case: a request left waiting, what the member did meanwhile, then its answer arrives.
  const cases: Array<{
    case: string;
    ask: (s: Started) => Promise<unknown>;
    meanwhile: (s: Started) => Promise<void> | void;
    answer: Game[];
    after: (s: Started) => void;
  }> = [
    {
      case: "a platform's library after the member switched on to another platform",
      ask: (s) => s.router.selectPlatform("pc"),
      meanwhile: async (s) => void (await s.router.selectPlatform("mac")),
      answer: pcGames,
      after: ({ store }) => {
        expect(store.platform).toBe("mac");
        expect([...store.catalog.keys()]).toEqual(["m"]);
      },
    },
    {
      case: "Refresh after the member opened a game page",
      ask: (s) => s.router.refresh(),
      meanwhile: async ({ root }) => {
        const { leaveView } = await import("../util/nav");
        leaveView();
        root.querySelector("#ma")!.innerHTML = "<h1>Game page</h1>";
      },
      answer: [game("m", true, "2")],
      after: ({ store, text }) => {
        expect(text("#ma h1")).toBe("Game page");
        expect(store.catalogGame("m")?.version).toBe("2");
      },
    },
    {
      case: "Refresh after the member switched platform",
      ask: (s) => s.router.refresh(),
      meanwhile: async (s) => {
        s.page.answers.get_library = pcGames;
        await s.router.selectPlatform("pc");
      },
      answer: [game("m", true, "2")],
      after: ({ store }) => {
        expect(store.platform).toBe("pc");
        expect([...store.catalog.keys()]).toEqual(["p"]);
      },
    },
  ];

  it.each(cases)("$case", async ({ ask, meanwhile, answer, after }) => {
    const s = await started(macGames, { get_me: account, get_calendar: [] });
    const library = later<Game[]>();
    s.page.answers.get_library = () => library.promise;
    const asked = ask(s);
    await meanwhile(s);
    library.give(answer);
    await asked;
    after(s);
  });
});

it("hands the views one record per slug, the first", async () => {
  const { root } = await started([game("a"), { ...game("a"), title: "second a" }, game("b")]);
  expect(root.querySelector<HTMLElement>("#ma")!.dataset.titles).toBe("a,b");
});
