// The Updates view: installed games with a newer version the account unlocks,
// one Update button each and "Update all". Redraws on every store change.

import { cardGradient } from "../components/card-rules";
import { followStore } from "../components/follow-store";
import { store } from "../store/store";
import type { Game } from "../types";
import { listenLatest, paintBackgrounds } from "../util/dom";
import { onAction } from "../util/click-guard";
import { html, type Markup } from "../util/html";
import { patchMarkup } from "../util/patch";
import { emptyStateHtml, TICK_ICON } from "./empty-state";

/** A cover as a thumbnail's background, or the slug gradient. */
export function thumbAttrs(game: Game): Markup {
  return game.cover
    ? html`data-bg="${game.cover}"`
    : html`style="background-image:${cardGradient(game.slug)}"`;
}

// A running game's update is offered once the game has ended.
const running = (slug: string) => store.get(slug).status === "playing";

function buttonText(waiting: boolean, playing: boolean): string {
  if (playing) return "Close the game to update";
  return waiting ? "Updating…" : "Update";
}

function rowHtml(game: Game): Markup {
  const installed = store.get(game.slug).installedVersion || "?";
  // An update waiting in the queue keeps its row, busy until it starts.
  const waiting = store.queue.isQueued(store.key(game.slug));
  const playing = running(game.slug);
  return html`<div class="update-row"><div class="update-thumb" ${thumbAttrs(game)}></div><div class="update-info"><div class="update-title">${
    game.title
  }</div><div class="muted update-versions">v${installed} → v${game.version}</div></div><button class="btn-update btn-sm" data-slug="${
    game.slug
  }"${waiting || playing ? html` disabled` : ""}>${buttonText(waiting, playing)}</button></div>`;
}

export function renderUpdates(ma: HTMLElement, games: Game[]): void {
  const bySlug = new Map(games.map((g) => [g.slug, g]));
  const listed = () => store.updatable().filter((slug) => bySlug.has(slug));

  const draw = () => {
    const slugs = listed();
    const body = slugs.length
      ? html`<div class="update-toolbar"><button id="update-all-btn" class="btn-primary btn-sm">Update all</button></div><div class="update-list">${slugs.map(
          (s) => rowHtml(bySlug.get(s)!),
        )}</div>`
      : emptyStateHtml(
          TICK_ICON,
          "Everything's up to date",
          "When an installed game gets a new version, it'll appear here.",
        );
    ma.scrollTop = 0;
    patchMarkup(
      ma,
      html`<div class="tab-view view-enter"><div class="tab-header"><h1>Updates</h1><p class="tab-sub">New versions available for your installed games.</p></div>${body}</div>`,
    );
    paintBackgrounds(ma);
    const all = ma.querySelector("#update-all-btn");
    if (all) {
      listenLatest(all, "click", () =>
        listed()
          .filter((slug) => !running(slug))
          .forEach((slug) => store.enqueue(slug)),
      );
    }
    // By place: a started update leaves the list and the next game's row moves up.
    ma.querySelectorAll<HTMLElement>(".btn-update[data-slug]").forEach((b, i) =>
      onAction(b, "updates:" + i, b.dataset.slug!, () => store.enqueue(b.dataset.slug!)),
    );
  };

  ma.replaceChildren();
  draw();
  followStore(ma, { redraw: draw, progressOf: false });
}
