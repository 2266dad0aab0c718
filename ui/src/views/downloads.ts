// Placeholder until this view is built: its heading only.

import type { Game } from "../types";
import { html, setMarkup } from "../util/html";

export function renderDownloads(ma: HTMLElement, _games: Game[]): void {
  setMarkup(ma, html`<div class="tab-view view-enter"><div class="tab-header"><h1>Downloads</h1></div></div>`);
}
