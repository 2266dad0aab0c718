// The Browse view: the whole catalogue in groups of cards (new releases, NTR
// games in development and completed, the rest), under the filter bar.

import { gameCardHtml, progressPainter } from "../components/game-card";
import type { ViewOptions } from "../shell/router";
import { store } from "../store/store";
import type { Game, Me } from "../types";
import { restartAnimation } from "../util/animation";
import { html, setMarkup, type Markup } from "../util/html";
import { leaveView, markActiveNav, onLeave } from "../util/nav";
import { applyFilters, bindFilters, browseGroups, defaultFilters, filterBarHtml } from "./filters";
import { fillCards, NO_MATCH } from "./library";

export function renderBrowse(ma: HTMLElement, games: Game[], account: Me, opts: ViewOptions): void {
  leaveView();
  markActiveNav("browse");
  const filters = defaultFilters();

  const listHtml = (): Markup => {
    const shown = applyFilters(games, filters);
    if (!shown.length) return NO_MATCH;
    return html`${browseGroups(shown, filters.status, Date.now()).map((group) => {
      const grid = html`<div class="grid">${group.games.map(gameCardHtml)}</div>`;
      if (!group.heading) return grid;
      const cls = group.headingClass ? " " + group.headingClass : "";
      return html`<div class="grid-group"><h2 class="grid-heading${cls}">${group.heading}</h2>${grid}</div>`;
    })}`;
  };
  const area = () => ma.querySelector<HTMLElement>(".library-scroll");
  const drawList = () => {
    const el = area();
    if (el) fillCards(el, listHtml(), games, account, opts, "browse");
  };
  const drawView = () => {
    setMarkup(ma, html`${filterBarHtml(games, filters)}<div class="library-scroll"></div>`);
    drawList();
    bindFilters(ma, filters, () => {
      drawList();
      const el = area();
      if (el) restartAnimation(el, "filter-enter");
    });
  };

  ma.scrollTop = 0;
  drawView();
  restartAnimation(ma, "view-enter");
  const unsubscribe = store.subscribe(() => {
    const scroll = ma.scrollTop;
    drawView();
    ma.scrollTop = scroll;
  });
  const unpaint = store.onProgress(progressPainter(ma));
  onLeave(() => {
    unsubscribe();
    unpaint();
  });
}
