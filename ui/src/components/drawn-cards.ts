// The cards a list has drawn and the state each was drawn for, so that a store
// change redraws only the cards whose game changed, in place.

import { store } from "../store/store";
import type { Game } from "../types";
import { paintBackgrounds } from "../util/dom";
import { setMarkup, type Markup } from "../util/html";
import { cardHtml, cardState } from "./game-card";

/** A named run of cards: a group or a shelf. */
export interface Section {
  name: string;
  games: readonly Game[];
}

/** The same games in the same order under the same names: a list drawn from `a` still stands for `b`. */
export function sameSections(a: readonly Section[], b: readonly Section[]): boolean {
  return (
    a.length === b.length &&
    a.every(
      (section, n) =>
        section.name === b[n].name &&
        section.games.length === b[n].games.length &&
        section.games.every((g, i) => g === b[n].games[i]),
    )
  );
}

export class DrawnCards {
  private drawn = new Map<string, string>();

  /** The game's card as the store sees it now, remembered as drawn. */
  html(game: Game, now = Date.now()): Markup {
    const view = store.get(game.slug);
    this.drawn.set(game.slug, cardState(view));
    return cardHtml(game, view, now);
  }

  /** The list is drawn anew: nothing drawn before stays. */
  clear(): void {
    this.drawn.clear();
  }

  /**
   * Redraws the cards in `container` whose game the store now sees otherwise
   * than when they were drawn, each where it stands; answers how many games
   * changed. `now` must be the time the list itself was last judged at.
   */
  repaint(container: HTMLElement, games: ReadonlyMap<string, Game>, now = Date.now()): number {
    let changed = 0;
    for (const [slug, state] of this.drawn) {
      const game = games.get(slug);
      if (!game || cardState(store.get(slug)) === state) continue;
      changed += 1;
      const markup = this.html(game, now);
      for (const card of container.querySelectorAll<HTMLElement>(`.cv[data-slug="${CSS.escape(slug)}"]`)) {
        replaceCard(card, markup);
      }
    }
    return changed;
  }
}

function replaceCard(card: HTMLElement, markup: Markup): void {
  const holder = document.createElement("template");
  setMarkup(holder, markup);
  const fresh = holder.content.firstElementChild as HTMLElement | null;
  if (!fresh) return;
  paintBackgrounds(holder.content);
  // A member on the card keeps their place: the focus moves to its new drawing.
  const focused = card.contains(document.activeElement);
  card.replaceWith(fresh);
  if (focused) fresh.focus({ preventScroll: true });
}
