// Placeholder until this view is built: its heading only.

import type { Game, Me } from "../types";
import type { ViewOptions } from "../shell/router";
import { html, setMarkup } from "../util/html";

export function renderBrowse(ma: HTMLElement, _games: Game[], _account: Me, _opts: ViewOptions): void {
  setMarkup(ma, html`<div class="tab-view view-enter"><div class="tab-header"><h1>Browse all</h1></div></div>`);
}
