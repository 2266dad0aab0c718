// The one client store: what the interface knows about games on this machine.
// Native events and command answers change it; views read it, act through it
// and redraw when it tells them (progress repaints through its own listeners).

import * as bridge from "../bridge";
import { defaultInstallDir } from "../settings";
import type {
  Game,
  InstallEndedEvent,
  InstallRecord,
  LauncherReviews,
  LocateResult,
  ProgressEvent,
  Review,
  ReviewSummary,
  VerifyResult,
} from "../types";
import { errorText } from "../util/errors";
import { setServiceClockOffset } from "../util/service-clock";
import { firstPerSlug } from "./first-per-slug";
import { resolveInstallTarget } from "./install-target";
import { Queue } from "./queue";
import { deriveStatus, type GameStatus } from "./status";
import { canonicalVersion } from "./versions";

export { deriveStatus, type GameStatus, type StatusInput } from "./status";
export { canonicalVersion, isAtLeast } from "./versions";
export { resolveInstallTarget } from "./install-target";
export { firstPerSlug } from "./first-per-slug";
export { Queue } from "./queue";
export {
  defaultInstallDir,
  setDefaultInstallDir,
  ratePromptEnabled,
  setRatePrompt,
  hideSpoilers,
  setHideSpoilers,
  spriteGameSlug,
  setSpriteGameSlug,
  isRateSkipped,
  setRateSkipped,
} from "../settings";

export interface RecordView {
  installPath: string;
  version: string;
  launchExe?: string;
}

export interface Progress {
  done: number;
  total: number;
}

/** What the store knows of one game on the current platform. */
export interface GameView {
  status: GameStatus;
  progress?: Progress;
  installedVersion?: string;
  installPath?: string;
  launchExe?: string;
  error?: string;
  /** Its files wait for a repair (a verification found them damaged), or one runs. */
  repair?: boolean;
  /** From the game's reviews as last read, once they were. */
  rating?: ReviewSummary;
  /** While the game runs: a newer version waits, offered once the game has ended. */
  updateWaits?: boolean;
}

// The install a cancel waits for before it removes the folder.
interface Run {
  folder: string;
  settled: Promise<void>;
}

// An install running natively that this page did not start (it was loaded
// again under it), known from its progress until the native side tells its
// end, with the folder it wrote (none for a located folder).
interface TakenUp {
  settled: Promise<string | undefined>;
  end: (folder: string | undefined) => void;
  // Resumed while it still ends: the native side runs one install per game.
  again: boolean;
}

/** How a repair ended: null when it mended the files, else its failure. */
export type RepairEnd = string | null;

/** slug|platform: the key the native side also uses for cancel and stop flags. */
export function splitKey(key: string): [string, string] {
  const at = key.lastIndexOf("|");
  return [key.slice(0, at), key.slice(at + 1)];
}

const ignore = () => {};

export class Store {
  platform = "pc";
  catalog = new Map<string, Game>();
  records = new Map<string, RecordView>();
  installing = new Set<string>();
  paused = new Set<string>();
  playing = new Set<string>();
  progress = new Map<string, Progress>();
  errors = new Map<string, string>();
  subs = new Set<() => void>();
  progressSubs = new Set<(slug: string) => void>();
  queue = new Queue<string>((key) => this.runInstall(key));
  installTargets = new Map<string, string>();
  listenersBound = false;
  /** Each game's reviews as the service last answered them, by slug. */
  reviews = new Map<string, LauncherReviews>();
  // The latest read of each game's reviews: an older answer arriving after it is stale.
  private reviewReads = new Map<string, number>();
  private runs = new Map<string, Run>();
  // Each platform's catalogue as last set: an install records the version of its own platform.
  private catalogs = new Map<string, Map<string, Game>>();
  // Keys whose running install was asked to stop and has not answered yet.
  private stopping = new Set<string>();
  private takenUp = new Map<string, TakenUp>();
  // Keys cancelled and not installed again since: their partial folder goes once the run ended.
  private discarding = new Set<string>();
  // Signing out: no install starts until the sign-out failed.
  private closing = false;
  // Installed games whose files wait for a repair, and who waits for its end.
  private repairs = new Set<string>();
  private repairWaiters = new Map<string, ((end: RepairEnd) => void)[]>();

  key(slug: string, platform: string = this.platform): string {
    return slug + "|" + platform;
  }

  /** The platform of the machine the launcher runs on: the builds it starts. */
  osFamily = "pc";

  setOsFamily(os: string): void {
    this.osFamily = os;
  }

  setPlatform(platform: string): void {
    this.platform = platform;
    this.emit();
  }

  getPlatform(): string {
    return this.platform;
  }

  installedOn(slug: string, platform: string): boolean {
    return this.records.has(this.key(slug, platform));
  }

  installedVersionOn(slug: string, platform: string): string | undefined {
    return this.records.get(this.key(slug, platform))?.version;
  }

  catalogGame(slug: string): Game | undefined {
    return this.catalog.get(slug);
  }

  setInstallTarget(slug: string, folder: string): void {
    this.installTargets.set(this.key(slug), folder);
    this.emit();
  }

  installTargetFor(slug: string): string {
    return this.installTargets.get(this.key(slug)) ?? defaultInstallDir();
  }

  // ---- Listeners ----------------------------------------------------------------

  subscribe(listener: () => void): () => void {
    this.subs.add(listener);
    return () => this.subs.delete(listener);
  }

  onProgress(listener: (slug: string) => void): () => void {
    this.progressSubs.add(listener);
    return () => this.progressSubs.delete(listener);
  }

  emit(): void {
    for (const listener of [...this.subs]) listener();
  }

  emitProgress(slug: string): void {
    for (const listener of [...this.progressSubs]) listener(slug);
  }

  // ---- Catalogue and records ------------------------------------------------------

  setCatalog(games: Game[]): void {
    this.takeCatalog(games);
    this.emit();
  }

  private takeCatalog(games: Game[]): void {
    this.catalog = new Map(firstPerSlug(games).map((g) => [g.slug, g]));
    this.catalogs.set(this.platform, this.catalog);
  }

  /**
   * The install records on disk (null when none could be read). They do not
   * depend on the catalogue, so a start reads them while the library loads.
   */
  readRecords(): Promise<InstallRecord[] | null> {
    return bridge
      .scanInstalls(defaultInstallDir())
      .catch(() => bridge.installedRecords())
      .catch(() => null);
  }

  /** Takes a catalogue and the records beside it, then tells the views once. */
  async hydrate(games: Game[], records?: Promise<InstallRecord[] | null>): Promise<void> {
    // The catalogue's instants count on the clock of the service that just answered.
    const clock = bridge.serviceClock().then(setServiceClockOffset, () => {});
    this.takeCatalog(games);
    if (this.platform === "android") {
      try {
        this.setRecords(await bridge.installedApks(games.map(apkQuery)));
      } catch {
        // Keep what was known.
      }
    } else {
      const found = await (records ?? this.readRecords());
      if (found) this.setRecords(found);
      this.healLegacyVersions();
    }
    if (!this.listenersBound) {
      this.listenersBound = true;
      void bridge.onInstallProgress((e) => this.handleProgress(e));
      void bridge.onInstallEnded((e) => void this.handleEnded(e));
      void bridge.onGameExited((e) => this.handleExited(e.slug, e.platform));
      // Games started before this page was loaded (it may have been loaded again) run on.
      if (this.platform !== "android") {
        const running = await bridge.runningGames().catch((): string[] => []);
        for (const key of running) this.playing.add(key);
      }
    }
    await clock;
    if (this.platform !== "android") await this.requeueRepairs();
    this.emit();
  }

  // A repair a reload or a restart cut off is queued again: the native side
  // tells which games' files still wait for one (not those whose install runs).
  private async requeueRepairs(): Promise<void> {
    const pending = await bridge.pendingRepairs().catch((): string[] => []);
    for (const key of pending) {
      if (!this.records.has(key) || this.installing.has(key) || this.paused.has(key)) continue;
      this.repairs.add(key);
      this.queue.add(key);
    }
  }

  /** Answers how the game's repair ends, once it ends (not when it is paused or cancelled). */
  repairEnded(slug: string): Promise<RepairEnd> {
    const key = this.key(slug);
    return new Promise((resolve) => {
      this.repairWaiters.set(key, [...(this.repairWaiters.get(key) ?? []), resolve]);
    });
  }

  // An install of the key ended: a success mends what a repair waited for.
  private endRepair(key: string, error: unknown): void {
    const text = error === null ? null : errorText(error);
    if (text !== null && /cancel/i.test(text)) return;
    if (text === null) this.repairs.delete(key);
    const waiters = this.repairWaiters.get(key) ?? [];
    this.repairWaiters.delete(key);
    for (const resolve of waiters) resolve(text);
  }

  private setRecords(list: InstallRecord[]): void {
    const records = new Map<string, RecordView>();
    for (const r of list) {
      const view: RecordView = { installPath: r.installPath, version: r.version };
      if (r.launchExe) view.launchExe = r.launchExe;
      records.set(this.key(r.slug, r.platform || "pc"), view);
    }
    this.records = records;
  }

  /** Rewrites installed version texts into the catalogue's form, here and natively. */
  healLegacyVersions(): void {
    if (this.platform === "android") return;
    for (const [key, record] of this.records) {
      const [slug, platform] = splitKey(key);
      const game = this.catalog.get(slug);
      if (!game) continue;
      const c = canonicalVersion(
        record.version,
        game.versionsNewestFirst ?? [],
        game.versionAliases ?? {},
      );
      if (c === record.version) continue;
      record.version = c;
      bridge.retagVersion(slug, platform, c).catch(ignore);
    }
  }

  handleProgress(e: ProgressEvent): void {
    const key = this.key(e.slug, e.platform);
    this.progress.set(key, { done: e.done, total: e.total });
    if (!this.installing.has(key)) {
      let end!: TakenUp["end"];
      const settled = new Promise<string | undefined>((resolve) => (end = resolve));
      this.takenUp.set(key, { settled, end, again: false });
      this.installing.add(key);
      this.emit();
    }
    if (e.platform === this.platform) this.emitProgress(e.slug);
  }

  /** An install or located folder ended natively: one taken up ends as the page's own would. */
  async handleEnded(e: InstallEndedEvent): Promise<void> {
    const key = this.key(e.slug, e.platform);
    const taken = this.takenUp.get(key);
    if (!taken) {
      // One this page never saw a report of (it was loaded while the install ran silently).
      if (e.error === null && !this.installing.has(key)) await this.readIndex();
      return;
    }
    this.endRepair(key, e.error);
    if (e.error === null) {
      await this.readIndex();
      this.learnInstalledVersion(key);
      // It finished before it noticed a pause: nothing is left to resume.
      this.paused.delete(key);
      taken.again = false;
    } else {
      this.keepFailure(key, e.error);
    }
    this.takenUp.delete(key);
    const folder = e.installDir;
    // Locating downloads nothing a pause could leave to resume.
    if (folder === undefined) this.paused.delete(key);
    else this.keepRootOf(key, folder);
    this.installing.delete(key);
    this.keepPausedProgress(key);
    this.stopping.delete(key);
    if (taken.again) this.queue.add(key);
    this.emit();
    taken.end(folder);
  }

  // The index alone: a scan of the folders would hash new finds on every look.
  private async readIndex(): Promise<void> {
    const found = await bridge.installedRecords().catch(() => null);
    if (found) this.setRecords(found);
    this.emit();
  }

  // A resume installs into the folder the stopped install wrote, as it would
  // for an install this page started.
  private keepRootOf(key: string, folder: string): void {
    const [slug, platform] = splitKey(key);
    const ending = "/" + slug + "/" + platform;
    if (folder.endsWith(ending) && !this.installTargets.has(key)) {
      this.installTargets.set(key, folder.slice(0, -ending.length));
    }
  }

  handleExited(slug: string, platform: string): void {
    this.playing.delete(this.key(slug, platform));
    this.emit();
  }

  // ---- Reading --------------------------------------------------------------------

  get(slug: string): GameView {
    const key = this.key(slug);
    const record = this.records.get(key);
    const game = this.catalog.get(slug);
    const view: GameView = { status: this.statusOf(key, game, record) };
    if (view.status === "playing" && this.behind(game, record)) view.updateWaits = true;
    const progress = this.progress.get(key);
    if (progress) view.progress = progress;
    if (record) {
      view.installedVersion = record.version;
      view.installPath = record.installPath;
      if (record.launchExe !== undefined) view.launchExe = record.launchExe;
    }
    const error = this.errors.get(key);
    if (error !== undefined) view.error = error;
    if (record && this.repairs.has(key)) view.repair = true;
    const rating = ratingOf(this.reviews.get(slug));
    if (rating) view.rating = rating;
    return view;
  }

  private statusOf(key: string, game: Game | undefined, record: RecordView | undefined): GameStatus {
    const status = deriveStatus({
      catalogVersion: game?.version ?? "",
      versionsNewestFirst: game?.versionsNewestFirst ?? [],
      versionAliases: game?.versionAliases ?? {},
      record,
      installing: this.installing.has(key),
      paused: this.paused.has(key),
      playing: this.playing.has(key),
    });
    return status === "not-installed" && this.queue.isQueued(key) ? "queued" : status;
  }

  /** Slugs installing, paused or waiting on the current platform, each once. */
  activeSlugs(): string[] {
    const ending = "|" + this.platform;
    const slugs = new Set<string>();
    for (const key of [...this.installing, ...this.paused, ...this.queue.queued()]) {
      if (key.endsWith(ending)) slugs.add(key.slice(0, -ending.length));
    }
    return [...slugs];
  }

  /** Unlocked games of the catalogue with a newer version than the one installed. */
  /** Whether the installed build is older than the catalogue's, whatever the game is doing. */
  private behind(game: Game | undefined, record: RecordView | undefined): boolean {
    if (!record) return false;
    const still = { installing: false, paused: false, playing: false };
    return (
      deriveStatus({
        catalogVersion: game?.version ?? "",
        versionsNewestFirst: game?.versionsNewestFirst ?? [],
        versionAliases: game?.versionAliases ?? {},
        record,
        ...still,
      }) === "update-available"
    );
  }

  /** Games with an update the account unlocks, a running game's included (offered once it ends). */
  updatable(): string[] {
    const slugs: string[] = [];
    for (const [slug, game] of this.catalog) {
      // Only an installed game can have an update: most of a large catalogue is passed over here.
      const key = this.key(slug);
      const record = this.records.get(key);
      if (!game.unlocked || !record) continue;
      const status = this.statusOf(key, game, record);
      if (status === "update-available" || (status === "playing" && this.behind(game, record))) {
        slugs.push(slug);
      }
    }
    return slugs;
  }

  // ---- Installs -------------------------------------------------------------------

  enqueue(slug: string): void {
    const key = this.key(slug);
    this.errors.delete(key);
    this.paused.delete(key);
    this.discarding.delete(key);
    const taken = this.takenUp.get(key);
    if (this.platform === "android") {
      void this.installApkFlow(slug);
    } else if (taken) {
      taken.again = true;
    } else if (this.stopping.has(key)) {
      // Resumed before the stopped run answered: run it again once that run ends.
      this.queue.addAgain(key);
    } else {
      this.queue.add(key);
    }
    this.emit();
  }

  async runInstall(key: string): Promise<void> {
    if (this.closing) return;
    const [slug, platform] = splitKey(key);
    this.installing.add(key);
    this.emit();
    let settle = ignore;
    try {
      const root = this.installTargets.get(key) ?? defaultInstallDir();
      let folder: string;
      try {
        folder = resolveInstallTarget(this.records.get(key)?.installPath, root, slug, platform);
      } catch (e) {
        this.errors.set(key, errorText(e));
        return;
      }
      this.runs.set(key, { folder, settled: new Promise((resolve) => (settle = resolve)) });
      try {
        await bridge.installGame(slug, platform, folder);
        this.records.set(key, { installPath: folder, version: await this.writtenVersion(key) });
        this.learnInstalledVersion(key);
        // It ended before it noticed a pause: the game is installed, and a resume
        // asked meanwhile has nothing left to do.
        this.paused.delete(key);
        this.queue.remove(key);
        this.endRepair(key, null);
      } catch (e) {
        this.keepFailure(key, e);
        this.endRepair(key, e);
      }
    } finally {
      this.installing.delete(key);
      this.keepPausedProgress(key);
      this.stopping.delete(key);
      this.runs.delete(key);
      this.emit();
      settle();
    }
  }

  // The version the install wrote to the index, which the service chose: it may
  // be newer than the catalogue the page loaded. The catalogue's when unreadable.
  private async writtenVersion(key: string): Promise<string> {
    const [slug, platform] = splitKey(key);
    const list = await bridge.installedRecords().catch((): InstallRecord[] => []);
    const written = list.filter((r) => this.key(r.slug, r.platform || "pc") === key).pop();
    return written?.version ?? this.catalogs.get(platform)?.get(slug)?.version ?? "";
  }

  // An install answered a release the loaded catalogue has not heard of: the service
  // has published it since, so it is the game's current version until the next load.
  private learnInstalledVersion(key: string): void {
    const [slug, platform] = splitKey(key);
    const catalog = this.catalogs.get(platform);
    const game = catalog?.get(slug);
    const version = this.records.get(key)?.version;
    if (!catalog || !game || !version || version === game.version) return;
    const list = game.versionsNewestFirst ?? [];
    if (list.includes(version) || game.versionAliases?.[version] !== undefined) return;
    catalog.set(slug, { ...game, version, versionsNewestFirst: [version, ...list] });
  }

  // A paused install's bar keeps what it had: its files stay on disk for the resume.
  private keepPausedProgress(key: string): void {
    if (!this.paused.has(key)) this.progress.delete(key);
  }

  // A run's failure text stays with its game, unless the member cancelled it.
  private keepFailure(key: string, e: unknown): void {
    const text = errorText(e);
    if (!/cancel/i.test(text)) this.errors.set(key, text);
  }

  async installApkFlow(slug: string): Promise<void> {
    const key = this.key(slug);
    this.installing.add(key);
    this.emit();
    try {
      await bridge.installApk(slug);
    } catch (e) {
      this.keepFailure(key, e);
    } finally {
      this.installing.delete(key);
      this.emit();
    }
  }

  pause(slug: string): void {
    const key = this.key(slug);
    this.paused.add(key);
    this.queue.remove(key);
    const taken = this.takenUp.get(key);
    if (taken) taken.again = false;
    if (this.runs.has(key) || taken) this.stopping.add(key);
    bridge.cancelInstall(slug, this.platform).catch(ignore);
    this.emit();
  }

  /** Stops the game's install and removes its partial folder, never an installed game's. */
  cancel(slug: string): void {
    const key = this.key(slug);
    const platform = this.platform;
    this.paused.delete(key);
    this.progress.delete(key);
    this.queue.remove(key);
    this.discarding.add(key);
    bridge.cancelInstall(slug, platform).catch(ignore);
    const discard = (folder: string) => {
      // Installed meanwhile, or asked for again: the folder is no partial leftover any more.
      if (!this.discarding.delete(key) || this.records.has(key) || this.installing.has(key)) return;
      if (this.queue.isQueued(key)) return;
      bridge.discardPartial(folder).catch(ignore);
    };
    const run = this.runs.get(key);
    const taken = this.takenUp.get(key);
    if (run) {
      this.stopping.add(key);
      void run.settled.then(() => discard(run.folder));
    } else if (taken) {
      this.stopping.add(key);
      taken.again = false;
      void taken.settled.then((folder) => folder !== undefined && discard(folder));
    } else if (!this.records.has(key)) {
      try {
        discard(resolveInstallTarget(undefined, this.installTargetFor(slug), slug, platform));
      } catch {
        // No folder can have been made for a name that cannot be one.
      }
    }
    this.emit();
  }

  /**
   * Stops every running and waiting install, keeping their files, and starts none
   * until `reopen`; answers once the running ones ended.
   */
  async stopAll(): Promise<void> {
    this.closing = true;
    for (const key of this.queue.queued()) this.queue.remove(key);
    for (const taken of this.takenUp.values()) taken.again = false;
    const ending: Promise<unknown>[] = [];
    for (const [key, run] of [...this.runs, ...this.takenUp]) {
      const [slug, platform] = splitKey(key);
      this.stopping.add(key);
      bridge.cancelInstall(slug, platform).catch(ignore);
      ending.push(run.settled);
    }
    this.emit();
    await Promise.all(ending);
  }

  /** The sign-out failed: installs may start again. */
  reopen(): void {
    this.closing = false;
  }

  async locateExisting(slug: string, folder: string): Promise<LocateResult> {
    const key = this.key(slug);
    this.installing.add(key);
    this.emit();
    try {
      const result = await bridge.locateExisting(slug, this.platform, folder);
      this.records.set(key, { installPath: folder, version: result.version });
      return result;
    } finally {
      // Locating downloads nothing, so there is nothing a pause could leave to resume.
      this.paused.delete(key);
      this.installing.delete(key);
      this.progress.delete(key);
      this.emit();
    }
  }

  async uninstall(slug: string): Promise<void> {
    const key = this.key(slug);
    // A waiting update would otherwise install the game again once the queue reached it.
    if (this.queue.isQueued(key)) {
      this.queue.remove(key);
      this.emit();
    }
    await bridge.uninstallGame(slug, this.platform);
    this.records.delete(key);
    this.repairs.delete(key);
    this.emit();
  }

  async verify(slug: string): Promise<VerifyResult> {
    const result = await bridge.verifyGame(slug, this.platform);
    if (result.missing > 0 || result.mismatched > 0) {
      this.repairs.add(this.key(slug));
      this.enqueue(slug);
    }
    return result;
  }

  async rescanInto(root: string): Promise<number> {
    try {
      const list = await bridge.scanInstalls(root);
      this.setRecords(list);
      this.emit();
      return list.length;
    } catch {
      return 0;
    }
  }

  // ---- Reviews --------------------------------------------------------------------

  reviewsOf(slug: string): LauncherReviews | undefined {
    return this.reviews.get(slug);
  }

  /** Reads the game's reviews for every view showing it; a failure reaches the caller alone. */
  async loadReviews(slug: string): Promise<LauncherReviews> {
    const read = (this.reviewReads.get(slug) ?? 0) + 1;
    this.reviewReads.set(slug, read);
    const answer = await bridge.getReviews(slug);
    if (this.reviewReads.get(slug) === read) {
      this.reviews.set(slug, answer);
      this.emit();
    }
    return answer;
  }

  /** Posts the member's review; once saved, every view showing the game reads it back. */
  async saveReview(review: Review): Promise<void> {
    await bridge.submitReview(review);
    this.loadReviews(review.slug).catch(ignore);
  }

  // ---- Playing --------------------------------------------------------------------

  async launch(slug: string): Promise<void> {
    if (this.platform === "android") {
      const pkg = this.catalog.get(slug)?.androidPackage || this.records.get(this.key(slug))?.installPath;
      if (!pkg) throw new Error("This game isn't installed.");
      await bridge.launchApk(pkg);
      return;
    }
    await bridge.launchGame(slug, this.platform);
    this.playing.add(this.key(slug));
    this.emit();
  }

  stop(slug: string): void {
    bridge.stopGame(slug, this.platform).catch(ignore);
  }

  async setLaunchExe(slug: string, exe: string | null): Promise<void> {
    await bridge.setLaunchExe(slug, this.platform, exe);
    const record = this.records.get(this.key(slug));
    if (!record) return;
    if (exe) record.launchExe = exe;
    else delete record.launchExe;
    this.emit();
  }
}

// The rating line of a game's reviews, when they carry one.
function ratingOf(reviews: LauncherReviews | undefined): ReviewSummary | undefined {
  const s = reviews?.summary as Partial<ReviewSummary> | undefined;
  if (typeof s?.avg !== "number" || typeof s.ratingCount !== "number") return undefined;
  return { avg: s.avg, ratingCount: s.ratingCount, reviewCount: Number(s.reviewCount) || 0 };
}

function apkQuery(g: Game) {
  return {
    slug: g.slug,
    package: g.androidPackage ?? "",
    version: g.version,
    currentVersionName: g.androidVersionName || g.version,
  };
}

export const store = new Store();
