// Placeholder until this view is built: its heading only.

import type { Game } from "../types";
import { html, setMarkup } from "../util/html";

export function renderSpritesView(ma: HTMLElement, _manifest: unknown, _games: Game[], _slug: string): void {
  setMarkup(ma, html`<div class="tab-view view-enter"><div class="tab-header"><h1>Sprites</h1></div></div>`);
}
