// Records the native side answers. Service records pass through unchanged;
// the views that read them name their fields.

export type Platform = "pc" | "mac" | "android" | string;

export interface InstallRecord {
  slug: string;
  installPath: string;
  version: string;
  platform: string;
  launchExe?: string | null;
}

export interface LaunchTarget {
  exe: string;
  arch: "x64" | "x86" | string;
  label: string;
}

export interface VerifyResult {
  missing: number;
  mismatched: number;
}

export interface LocateResult {
  version: string;
  files: number;
}

export interface ProgressEvent {
  slug: string;
  platform: string;
  done: number;
  total: number;
  label: string;
}

/** The end of an install (with the folder it wrote) or of a located folder's hashing. */
export interface InstallEndedEvent {
  error: string | null;
  installDir?: string;
  platform: string;
  slug: string;
}

export interface GameExitedEvent {
  platform: string;
  slug: string;
}

/** A started game whose running record could not be written, and why. */
export interface GameUnrecordedEvent {
  platform: string;
  slug: string;
  message: string;
}

export interface ApkQuery {
  slug: string;
  package: string;
  version: string;
  currentVersionName: string;
}

export interface Review {
  slug: string;
  version: string;
  rating: number;
  reviewText: string;
  perspective: string;
}

export interface DialogOptions {
  directory: true;
  defaultPath?: string;
  title?: string;
}

/** The signed-in account. */
export interface Me {
  userId: number;
  name: string;
  tier: number;
  source: string;
}

export interface StoreLink {
  name: string;
  url: string;
}

/** The newer release the account's tier does not reach yet. */
export interface PendingVersion {
  version: string;
  unlockTier: number;
  unlocksAt: number | null;
}

export interface ReviewSummary {
  avg: number;
  ratingCount: number;
  reviewCount: number;
}

/** One game of the library; only the first six fields are always present. */
export interface Game {
  slug: string;
  title: string;
  requiredTier: number;
  version: string;
  distribution: string;
  unlocked: boolean;
  displayVersion?: string;
  platform?: string;
  platforms?: Record<string, boolean>;
  androidPackage?: string;
  androidVersionName?: string;
  completed?: boolean;
  isNtr?: boolean;
  ntrLevel?: number;
  displayOrder?: number;
  updatedAt?: string;
  description?: string;
  cover?: string;
  banner?: string;
  screenshots?: string[];
  changelog?: string;
  patchNotes?: string;
  storeLinks?: StoreLink[];
  pending?: PendingVersion | null;
  olderRelease?: boolean;
  versionsNewestFirst?: string[];
  versionAliases?: Record<string, string>;
  releaseDate?: number | null;
  rating?: ReviewSummary;
}

/** One coming release of the calendar. */
export interface CalendarEntry {
  date: string;
  gameSlug: string;
  title: string;
  version: string;
  coverUrl: string;
  tier: number;
  isForecast: boolean;
  secondsUntil: number;
}

export type LauncherReviews = Record<string, unknown>;
export type UpdateInfo = Record<string, unknown>;

/** What Home, Library and Browse receive and hand on to the detail view. */
export interface ViewOptions {
  osFamily: string;
  selectPlatform: (platform: string) => Promise<Game[]>;
}
