// The running application: the account, the game list of the current platform,
// the tab shown, and the handlers of the shell (navigate, Refresh, Log out,
// upgrade) and the platform switch the views use.

import * as bridge from "../bridge";
import { signOut } from "../components/sign-out";
import { prepareSpritesTab, type SpritesView } from "../sprites/prepare";
import { firstPerSlug, store } from "../store/store";
import type { CalendarEntry, Game, Me, ViewOptions } from "../types";
import { setCalendarEntries } from "../util/calendar";
import { currentGeneration, isCurrentGeneration, leaveView, setGameOpener } from "../util/nav";
import { openUpgradePage } from "../util/upgrade";
import { renderBrowse } from "../views/browse";
import { renderCalendar } from "../views/calendar";
import { renderGameDetail } from "../views/detail";
import { renderDownloads } from "../views/downloads";
import { renderHome } from "../views/home";
import { renderLibrary } from "../views/library";
import { offerSpriteGames, renderSpritesLoading, renderSpritesView } from "../views/sprites";
import { renderSettings } from "../views/settings";
import { renderUpdates } from "../views/updates";
import { mountShell, setLockedCount, type ShellHandles } from "./shell";

interface App {
  root: HTMLElement;
  account: Me;
  games: Game[];
  cache: Map<string, Game[]>;
  tab: string;
  osFamily: string;
  shell: ShellHandles;
}

let app: App | null = null;
// Counts platform switches, so that a late library answer never becomes a newer switch's list.
let switches = 0;

// What the Sprites tab draws into while its lookups answer.
const SPRITES_VIEW: SpritesView = {
  loading: renderSpritesLoading,
  offer: offerSpriteGames,
  show: renderSpritesView,
};

const lockedCount = (games: Game[]) => games.filter((g) => !g.unlocked).length;
const noCalendar = (): CalendarEntry[] => [];

function setBadges(): void {
  if (!app) return;
  app.shell.setUpdates(store.updatable().length);
  app.shell.setDownloads(store.activeSlugs().length);
}

/** Mounts the shell for a signed-in member whose library is in the store, and opens Home. */
export function startApp(root: HTMLElement, account: Me, list: Game[], osFamily: string): void {
  const games = firstPerSlug(list);
  const shell = mountShell(root, account, {
    onNavigate: navigate,
    onRefresh: () => void refresh(),
    onLogout: () => void logOut(),
    onUpgrade: upgrade,
  });
  app = {
    root,
    account,
    games,
    cache: new Map([[store.platform, games]]),
    tab: "home",
    osFamily,
    shell,
  };
  setGameOpener(renderGameDetail);
  setLockedCount(root, lockedCount(games));
  store.subscribe(setBadges);
  document.addEventListener("visibilitychange", () => {
    if (app && document.visibilityState === "visible" && store.platform === "android") {
      void store.hydrate(app.games);
    }
  });
  navigate("home");
  setBadges();
}

export function navigate(tabId: string): void {
  if (!app) return;
  app.tab = tabId;
  leaveView();
  const { ma } = app.shell;
  const opts: ViewOptions = { osFamily: app.osFamily, selectPlatform };
  switch (tabId) {
    case "library":
      renderLibrary(ma, app.games, app.account, opts);
      break;
    case "browse":
      renderBrowse(ma, app.games, app.account, opts);
      break;
    case "calendar":
      renderCalendar(ma);
      break;
    case "sprites":
      prepareSpritesTab(ma, app.games, app.osFamily, SPRITES_VIEW);
      break;
    case "updates":
      renderUpdates(ma, app.games);
      break;
    case "downloads":
      renderDownloads(ma, app.games);
      break;
    case "settings":
      renderSettings(ma, app.account);
      break;
    default:
      renderHome(ma, app.games, app.account, opts);
  }
  app.shell.setActive(tabId);
}

/** Makes another platform's library the current one; answers its game list. */
export async function selectPlatform(platform: string): Promise<Game[]> {
  if (!app) return [];
  if (platform === store.platform) return app.games;
  const ticket = ++switches;
  store.setPlatform(platform);
  if (!app.cache.has(platform)) {
    const fallback = app.games;
    const list = await bridge.getLibrary(platform).then(firstPerSlug, () => fallback);
    app.cache.set(platform, list);
  }
  // Another switch came after this one: its platform stays current.
  if (ticket !== switches) return app.cache.get(platform)!;
  app.games = app.cache.get(platform)!;
  store.setCatalog(app.games);
  setLockedCount(app.root, lockedCount(app.games));
  setBadges();
  return app.games;
}

export async function refresh(): Promise<void> {
  if (!app) return;
  const generation = currentGeneration();
  const platform = store.platform;
  const [me, library, calendar] = await Promise.allSettled([
    bridge.getMe(),
    bridge.getLibrary(platform),
    bridge.getCalendar().catch(noCalendar),
  ]);
  // A list asked for before a platform switch belongs to the platform left.
  if (me.status === "fulfilled" && library.status === "fulfilled" && platform === store.platform) {
    const games = firstPerSlug(library.value);
    app.account = me.value;
    app.games = games;
    setCalendarEntries(calendar.status === "fulfilled" ? calendar.value : []);
    app.cache = new Map([[platform, games]]);
    await store.hydrate(games);
    app.shell.setTier(me.value);
    setLockedCount(app.root, lockedCount(games));
  }
  // The member moved on meanwhile: the views follow the store; the one shown stays.
  if (isCurrentGeneration(generation)) navigate(app.tab);
  setBadges();
}

export async function logOut(): Promise<void> {
  if (!app) return;
  await signOut(app.root.querySelector<HTMLButtonElement>("#logout-btn"));
}

export function upgrade(): void {
  if (!app) return;
  openUpgradePage(app.account);
}
