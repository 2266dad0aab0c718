// The navigation generation: clean-ups of the current view, and the number that
// keeps late answers away from the view that replaced theirs.

import type { Game, Me, ViewOptions } from "../types";
import { Cleanups } from "./cleanups";

let generation = 0;

/** What the current view registered; all of it goes when the view is left. */
export const whileShown = new Cleanups();

export function onLeave(cleanup: () => void): void {
  whileShown.add(cleanup);
}

export function leaveView(): void {
  whileShown.run();
  generation += 1;
}

export const currentGeneration = () => generation;
export const isCurrentGeneration = (n: number) => n === generation;

// Filled by the shell when it is mounted; empty before.
let activeNavHook: ((tabId: string) => void) | null = null;
let navigateHook: ((tabId: string) => void) | null = null;

export function setShellHooks(
  markActive: ((tabId: string) => void) | null,
  navigate: ((tabId: string) => void) | null,
): void {
  activeNavHook = markActive;
  navigateHook = navigate;
}

export function markActiveNav(tabId: string): void {
  activeNavHook?.(tabId);
}

export function navigateTo(tabId: string): void {
  navigateHook?.(tabId);
}

/** Draws a game's page in `ma`; the shell binds the detail view here. */
export type GameOpener = (
  ma: HTMLElement,
  game: Game,
  games: Game[],
  account: Me,
  opts: ViewOptions,
  origin: string,
) => void;

let openGameHook: GameOpener | null = null;

export function setGameOpener(open: GameOpener | null): void {
  openGameHook = open;
}

export const openGame: GameOpener = (...args) => openGameHook?.(...args);
