// The interface's only way to the native side: one thin wrapper per command,
// the events, the shell operations it uses and the sprite addresses.
// Wrappers add nothing: no retries, no time-outs, no translation of errors.

import { shell, type Unlisten } from "./shell-interface";
import type {
  ApkQuery,
  CalendarEntry,
  DialogOptions,
  Game,
  GameExitedEvent,
  GameUnrecordedEvent,
  InstallEndedEvent,
  InstallRecord,
  LaunchTarget,
  LauncherReviews,
  LocateResult,
  Me,
  ProgressEvent,
  Review,
  UpdateInfo,
  VerifyResult,
} from "./types";

function call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return shell().invoke(cmd, args) as Promise<T>;
}

// ---- Account and service ------------------------------------------------------
export const restoreSession = () => call<boolean>("restore_session");
export const pairBegin = () => call<[string, string]>("pair_begin");
export const pairCheck = (code: string) => call<boolean>("pair_check", { code });
export const getMe = () => call<Me>("get_me");
export const osPlatform = () => call<string>("os_platform");
export const getLibrary = (platform: string) => call<Game[]>("get_library", { platform });
export const getCalendar = () => call<CalendarEntry[]>("get_calendar");
export const getReviews = (slug: string) => call<LauncherReviews>("get_reviews", { slug });
export const submitReview = (review: Review) =>
  call<null>("submit_review", {
    slug: review.slug,
    version: review.version,
    rating: review.rating,
    text: review.reviewText,
    perspective: review.perspective,
  });
export const serviceClock = () => call<number | null>("service_clock");
export const logout = () => call<string | null>("logout");

// ---- Installs and the library -------------------------------------------------
export const installGame = (slug: string, platform: string, installDir: string) =>
  call<null>("install_game", { slug, platform, installDir });
export const locateExisting = (slug: string, platform: string, folder: string) =>
  call<LocateResult>("locate_existing", { slug, platform, folder });
export const cancelInstall = (slug: string, platform: string) =>
  call<null>("cancel_install", { slug, platform });
export const discardPartial = (installDir: string) => call<null>("discard_partial", { installDir });
export const uninstallGame = (slug: string, platform: string) =>
  call<null>("uninstall_game", { slug, platform });
export const installedRecords = () => call<InstallRecord[]>("installed_records");
export const scanInstalls = (root: string) => call<InstallRecord[]>("scan_installs", { root });
export const verifyGame = (slug: string, platform: string) =>
  call<VerifyResult>("verify_game", { slug, platform });
/** The keys ("slug|platform") of installed games whose files wait for a repair. */
export const pendingRepairs = () => call<string[]>("pending_repairs");
export const retagVersion = (slug: string, platform: string, version: string) =>
  call<null>("retag_version", { slug, platform, version });

// ---- Playing ------------------------------------------------------------------
export const launchGame = (slug: string, platform: string) =>
  call<null>("launch_game", { slug, platform });
export const launchTargets = (slug: string, platform: string) =>
  call<LaunchTarget[]>("launch_targets", { slug, platform });
export const setLaunchExe = (slug: string, platform: string, exe: string | null) =>
  call<null>("set_launch_exe", { slug, platform, exe });
export const stopGame = (slug: string, platform: string) =>
  call<null>("stop_game", { slug, platform });
export const runningGames = () => call<string[]>("running_games");

// ---- Sprites ------------------------------------------------------------------
export const spritePublishedGet = (slug: string, platform: string) =>
  call<string | null>("sprite_published_get", { slug, platform });
export const spriteManifestGet = (slug: string) =>
  call<string | null>("sprite_manifest_get", { slug });

// ---- Launcher updates ---------------------------------------------------------
export const checkUpdate = () => call<UpdateInfo>("check_update");
export const performUpdate = () => call<null>("perform_update");
export const performApkSelfUpdate = (url: string) => call<null>("perform_apk_self_update", { url });

// ---- Android only -------------------------------------------------------------
export const installApk = (slug: string) => call<null>("install_apk", { slug });
export const installedApks = (items: ApkQuery[]) =>
  call<InstallRecord[]>("installed_apks", { items });
export const launchApk = (pkg: string) => call<null>("launch_apk", { package: pkg });
export const clearApkCache = () => call<null>("clear_apk_cache");

// ---- Events -------------------------------------------------------------------
export function listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  return shell().listen(event, (payload) => handler(payload as T));
}
export const onInstallProgress = (handler: (e: ProgressEvent) => void) =>
  listen<ProgressEvent>("install-progress", handler);
export const onInstallEnded = (handler: (e: InstallEndedEvent) => void) =>
  listen<InstallEndedEvent>("install-ended", handler);
export const onGameExited = (handler: (e: GameExitedEvent) => void) =>
  listen<GameExitedEvent>("game-exited", handler);
export const onGameUnrecorded = (handler: (e: GameUnrecordedEvent) => void) =>
  listen<GameUnrecordedEvent>("game-unrecorded", handler);
export const onPairDeepLink = (handler: () => void) =>
  listen<null>("pair-deep-link", () => handler());

// ---- Shell operations ---------------------------------------------------------
export const openUrl = (url: string) => call<null>("plugin:opener|open_url", { url });
export const revealInFolder = (path: string) =>
  call<null>("plugin:opener|reveal_item_in_dir", { paths: [path] });
export const openDialog = (options: DialogOptions) =>
  call<string | null>("plugin:dialog|open", { options });
export const appVersion = () => call<string>("plugin:app|version");

// ---- Sprite addresses ---------------------------------------------------------
/** The `sprite` address of slug/prefix/file, the whole text one URI component. */
export function spriteUrl(slug: string, prefix: string, file: string): string {
  const text = [slug, prefix.replace(/\/+$/, ""), file.replace(/^\/+/, "")].join("/");
  return shell().convertFileSrc(text, "sprite");
}
