// A game's status, from its marks and its install record against the catalogue.

import { canonicalVersion, type VersionAliases } from "./versions";

export type GameStatus =
  | "playing"
  | "paused"
  | "downloading"
  | "queued"
  | "not-installed"
  | "installed"
  | "update-available";

export interface StatusInput {
  catalogVersion: string;
  versionsNewestFirst: readonly string[];
  versionAliases?: VersionAliases;
  record?: { version: string } | null;
  installing: boolean;
  paused: boolean;
  playing: boolean;
}

export function deriveStatus(input: StatusInput): Exclude<GameStatus, "queued"> {
  if (input.playing) return "playing";
  if (input.paused) return "paused";
  if (input.installing) return "downloading";
  if (!input.record) return "not-installed";
  const list = input.versionsNewestFirst;
  const installed = canonicalVersion(input.record.version, list, input.versionAliases ?? {});
  if (installed === input.catalogVersion) return "installed";
  const ic = list.indexOf(input.catalogVersion);
  const ii = list.indexOf(installed);
  // The list is newest first: a catalogue version standing before the installed one is newer.
  if (ic < 0 || ii < 0 || ic < ii) return "update-available";
  return "installed";
}
