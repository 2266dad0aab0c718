// A started game whose running record could not be written runs on, but a
// launcher started again would show it stopped: the member is told why.

import { onGameUnrecorded } from "../bridge";
import { store } from "../store/store";
import type { GameUnrecordedEvent } from "../types";
import { showMessage } from "./dialog";

export function showUnrecorded(e: GameUnrecordedEvent): void {
  const title = store.catalogGame(e.slug)?.title || e.slug;
  showMessage(`${title} won't be found after a restart`, e.message);
}

/** Listens for the life of the page. */
export function registerUnrecordedNotice(): void {
  void onGameUnrecorded(showUnrecorded);
}
