// Records the native side answers. Service records pass through unchanged;
// the views that read them name their fields.

export type Platform = "pc" | "mac" | "android" | string;

export interface InstallRecord {
  slug: string;
  installPath: string;
  version: string;
  platform: string;
  launchExe: string | null;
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

export interface GameExitedEvent {
  platform: string;
  slug: string;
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

export type Me = Record<string, unknown>;
export type Game = Record<string, unknown>;
export type CalendarEntry = Record<string, unknown>;
export type LauncherReviews = Record<string, unknown>;
export type UpdateInfo = Record<string, unknown>;
