// Placeholder until the sprite lookup is built: opens the Sprites view with no manifest.

import type { Game } from "../types";
import { renderSpritesView } from "../views/sprites";

export function prepareSpritesTab(ma: HTMLElement, games: Game[], _osFamily: string): void {
  renderSpritesView(ma, null, games, "");
}
