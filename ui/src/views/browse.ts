// The Browse view: the whole catalogue in groups of cards (new releases, NTR
// games in development and completed, the rest), under the filter bar.

import { DrawnCards, sameSections } from "../components/drawn-cards";
import { followStore } from "../components/follow-store";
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

const sections = (groups: GridGroup<Game>[]) => groups.map((g) => ({ name: g.heading, games: g.games }));

export function renderBrowse(ma: HTMLElement, games: Game[], account: Me, opts: ViewOptions): void {
  leaveView();
  markActiveNav("browse");
  const filters = defaultFilters();
  const bySlug = new Map(games.map((g) => [g.slug, g]));
  const cards = new DrawnCards();

  // Cards drawn per group, kept across redraws of the same list.
  const memory = new Map<string, number>();
  let drawn: Array<{ heading: string; chunks: Chunks }> = [];
  // The filtered and sorted catalogue and its groups as drawn: store changes alter neither.
  let shown: Game[] = [];
  let groups: GridGroup<Game>[] = [];
  const first = (heading: string) => Math.max(GRID_FIRST, memory.get(heading) ?? 0);
  const listHtml = (now: number): Markup => {
    if (!groups.length) return NO_MATCH;
    return html`${groups.map((group) => {
      const cardsHtml = firstChunkHtml(group.games.length, first(group.heading), (i) =>
        cards.html(group.games[i], now),
      );
      const grid = html`<div class="grid">${cardsHtml}</div>`;
      if (!group.heading) return grid;
      const cls = group.headingClass ? " " + group.headingClass : "";
      return html`<div class="grid-group"><h2 class="grid-heading${cls}">${group.heading}</h2>${grid}</div>`;
    })}`;
  };
  const area = () => ma.querySelector<HTMLElement>(".library-scroll");
  const drawList = (keep = false, now = Date.now()) => {
    for (const { heading, chunks } of drawn) {
      if (keep) memory.set(heading, chunks.drawn());
      chunks.stop();
    }
    if (!keep) memory.clear();
    const el = area();
    if (!el) return;
    if (!keep) shown = applyFilters(games, filters);
    groups = shown.length ? browseGroups(shown, filters.status, now) : [];
    cards.clear();
    fillCards(el, listHtml(now), games, account, opts, "browse");
    const grids = el.querySelectorAll<HTMLElement>(".grid");
    drawn = groups.map((group, n) => ({
      heading: group.heading,
      chunks: continueChunks(grids[n], group.games.length, (i) => cards.html(group.games[i]), {
        root: ma,
        initial: first(group.heading),
        chunk: GRID_CHUNK,
        added: paintBackgrounds,
      }),
    }));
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
  // A store change moves no game between groups (only time does): the cards
  // whose game changed are redrawn where they stand.
  const follow = () => {
    const now = Date.now();
    const el = area();
    const judged = shown.length ? browseGroups(shown, filters.status, now) : [];
    if (el && sameSections(sections(judged), sections(groups))) {
      cards.repaint(el, bySlug, now);
      return;
    }
    drawList(true, now);
  };

  ma.scrollTop = 0;
  drawView();
  restartAnimation(ma, "view-enter");
  followStore(ma, { redraw: follow });
}
