// Placeholder until this view is built: the game's title only.

import type { ViewOptions } from "../shell/router";
import type { Game, Me } from "../types";
import { html, setMarkup } from "../util/html";

export function renderGameDetail(
  ma: HTMLElement,
  game: Game,
  _games: Game[],
  _account: Me,
  _opts: ViewOptions,
  _origin: string,
): void {
  setMarkup(ma, html`<div class="tab-view view-enter"><div class="tab-header"><h1>${game.title}</h1></div></div>`);
}
