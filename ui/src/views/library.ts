// The Library view: the installed games of the catalogue as a grid of cards,
// narrowed by the filter bar. Filters live for one visit.

import { followStore } from "../components/follow-store";
import { bindCards, gameCardHtml } from "../components/game-card";
import { store } from "../store/store";
import type { Game, Me, ViewOptions } from "../types";
import { restartAnimation } from "../util/animation";
import { paintBackgrounds } from "../util/dom";
import { html, setMarkup, type Markup } from "../util/html";
import { patchMarkup } from "../util/patch";
import { markActiveNav } from "../util/nav";
import { emptyStateHtml, tabIcon } from "./empty-state";
import { applyFilters, bindFilters, defaultFilters, filterBarHtml } from "./filters";

export const NO_MATCH = html`<p class="muted empty-msg">No games match these filters.</p>`;

/** Draws cards into a list area and gives them their listeners. */
export function fillCards(
  area: HTMLElement,
  markup: Markup,
  games: Game[],
  account: Me,
  opts: ViewOptions,
  origin: string,
): void {
  setMarkup(area, markup);
  paintBackgrounds(area);
  bindCards(area, games, account, opts, origin);
}

export function renderLibrary(ma: HTMLElement, games: Game[], account: Me, opts: ViewOptions): void {
  markActiveNav("library");
  const filters = defaultFilters();
  const installedGames = () => games.filter((g) => !!store.get(g.slug).installedVersion);

  const listHtml = (installed: Game[]): Markup => {
    if (!installed.length) {
      return emptyStateHtml(
        tabIcon("library"),
        "No games installed yet",
        "Install a game from Home or Browse all and it'll appear here. Already have some on disk? Use Settings → Scan for installed games.",
      );
    }
    const shown = applyFilters(installed, filters);
    return shown.length ? html`<div class="grid">${shown.map(gameCardHtml)}</div>` : NO_MATCH;
  };
  const drawList = () => {
    const area = ma.querySelector<HTMLElement>(".library-scroll");
    if (area) fillCards(area, listHtml(installedGames()), games, account, opts, "library");
  };
  const drawView = () => {
    const installed = installedGames();
    const count = installed.length ? ` · ${installed.length}` : "";
    patchMarkup(
      ma,
      html`<div class="tab-view view-enter"><div class="tab-header"><h1>Library</h1><p class="tab-sub">Games installed on this device${count}.</p></div>${filterBarHtml(
        installed,
        filters,
      )}<div class="library-scroll">${listHtml(installed)}</div></div>`,
    );
    const area = ma.querySelector<HTMLElement>(".library-scroll");
    if (area) {
      paintBackgrounds(area);
      bindCards(area, games, account, opts, "library");
    }
    bindFilters(ma, filters, drawList);
  };

  ma.scrollTop = 0;
  ma.replaceChildren();
  drawView();
  restartAnimation(ma, "view-enter");
  followStore(ma, { redraw: drawView });
}
