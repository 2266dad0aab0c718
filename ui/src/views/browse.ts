// The Browse view: the whole catalogue in groups of cards (new releases, NTR
// games in development and completed, the rest), under the filter bar.

import { followStore } from "../components/follow-store";
import { gameCardHtml } from "../components/game-card";
import type { Game, Me, ViewOptions } from "../types";
import { restartAnimation } from "../util/animation";
import { html, setMarkup, type Markup } from "../util/html";
import { leaveView, markActiveNav } from "../util/nav";
import { continueChunks, firstChunkHtml, type Chunks } from "../util/chunks";
import { paintBackgrounds } from "../util/dom";
import {
  applyFilters,
  bindFilters,
  browseGroups,
  defaultFilters,
  filterBarHtml,
  type GridGroup,
} from "./filters";
import { fillCards, NO_MATCH } from "./library";

// A group draws the cards of about three screens, then more as the view scrolls.
const GRID_FIRST = 60;
const GRID_CHUNK = 60;

export function renderBrowse(ma: HTMLElement, games: Game[], account: Me, opts: ViewOptions): void {
  leaveView();
  markActiveNav("browse");
  const filters = defaultFilters();

  // Cards drawn per group, kept across redraws of the same list.
  const memory = new Map<string, number>();
  let drawn: Array<{ heading: string; chunks: Chunks }> = [];
  const first = (heading: string) => Math.max(GRID_FIRST, memory.get(heading) ?? 0);
  const listHtml = (groups: GridGroup<Game>[]): Markup => {
    if (!groups.length) return NO_MATCH;
    return html`${groups.map((group) => {
      const cards = firstChunkHtml(group.games.length, first(group.heading), (i) =>
        gameCardHtml(group.games[i]),
      );
      const grid = html`<div class="grid">${cards}</div>`;
      if (!group.heading) return grid;
      const cls = group.headingClass ? " " + group.headingClass : "";
      return html`<div class="grid-group"><h2 class="grid-heading${cls}">${group.heading}</h2>${grid}</div>`;
    })}`;
  };
  const area = () => ma.querySelector<HTMLElement>(".library-scroll");
  const drawList = (keep = false) => {
    for (const { heading, chunks } of drawn) {
      if (keep) memory.set(heading, chunks.drawn());
      chunks.stop();
    }
    if (!keep) memory.clear();
    const el = area();
    if (!el) return;
    const shown = applyFilters(games, filters);
    const groups = shown.length ? browseGroups(shown, filters.status, Date.now()) : [];
    fillCards(el, listHtml(groups), games, account, opts, "browse");
    const grids = el.querySelectorAll<HTMLElement>(".grid");
    drawn = groups.map((group, n) => ({
      heading: group.heading,
      chunks: continueChunks(grids[n], group.games.length, (i) => gameCardHtml(group.games[i]), {
        root: ma,
        initial: first(group.heading),
        chunk: GRID_CHUNK,
        added: paintBackgrounds,
      }),
    }));
  };
  const drawView = (keep = false) => {
    setMarkup(ma, html`${filterBarHtml(games, filters)}<div class="library-scroll"></div>`);
    drawList(keep);
    bindFilters(ma, filters, () => {
      drawList();
      const el = area();
      if (el) restartAnimation(el, "filter-enter");
    });
  };

  ma.scrollTop = 0;
  drawView();
  restartAnimation(ma, "view-enter");
  followStore(ma, { redraw: () => drawView(true), keepScroll: true });
}
