// The Downloads view: installs that run, wait in the queue or are paused,
// with Pause, Resume and Cancel. Progress repaints bars in place.

import { cardGradient, progressPercent } from "../components/card-rules";
import { followStore } from "../components/follow-store";
import { progressLabel } from "../components/game-card";
import { store } from "../store/store";
import type { Game } from "../types";
import { onAction } from "../util/click-guard";
import { html, type Markup } from "../util/html";
import { patchMarkup } from "../util/patch";
import { emptyStateHtml, tabIcon } from "./empty-state";

const RANK: Record<string, number> = { downloading: 0, queued: 1 };

/** The row's status; an update waiting in the queue reads as queued like a first install. */
function rowStatus(slug: string): string {
  const status = store.get(slug).status;
  const waiting = store.queue.isQueued(store.key(slug));
  return waiting && (status === "installed" || status === "update-available") ? "queued" : status;
}

function button(act: string, slug: string, text: string): Markup {
  return html`<button class="btn-ghost btn-sm" data-act="${act}" data-slug="${slug}">${text}</button>`;
}

function rowHtml(game: Game, status: string): Markup {
  const slug = game.slug;
  const thumb = game.cover
    ? html`<img class="dl-thumb" alt="" src="${game.cover}">`
    : html`<div class="dl-thumb dl-thumb-fallback" style="background-image:${cardGradient(slug)}"></div>`;
  let part: Markup = html``;
  let buttons: Markup[] = [];
  if (status === "downloading") {
    const progress = store.get(slug).progress;
    const label = progress && progress.total > 0 ? progressLabel(progress) : "Preparing…";
    part = html`<div class="install-bar-progress"><div class="install-bar-progress-inner" data-prog="${slug}" style="width:${progressPercent(
      progress,
    )}%"></div></div><div class="muted dl-label" data-proglabel="${slug}">${label}</div>`;
    buttons = [button("pause", slug, "Pause"), button("cancel", slug, "Cancel")];
  } else if (status === "queued") {
    part = html`<div class="muted dl-label">Queued</div>`;
    buttons = [button("cancel", slug, "Cancel")];
  } else if (status === "paused") {
    part = html`<div class="muted dl-label">Paused</div>`;
    buttons = [button("resume", slug, "Resume"), button("cancel", slug, "Cancel")];
  }
  return html`<div class="dl-row">${thumb}<div class="dl-row-main"><div class="dl-title">${game.title}${repairingHtml(slug, status)}</div>${part}</div><div class="dl-row-actions">${buttons}</div></div>`;
}

// A running repair says what it is beside the game's name.
function repairingHtml(slug: string, status: string): Markup | string {
  return status === "downloading" && store.get(slug).repair ? html` <span class="muted dl-kind">Repairing</span>` : "";
}

const ACTIONS: Record<string, (slug: string) => void> = {
  pause: (slug) => store.pause(slug),
  cancel: (slug) => store.cancel(slug),
  resume: (slug) => store.enqueue(slug),
};

export function renderDownloads(ma: HTMLElement, games: Game[]): void {
  const bySlug = new Map(games.map((g) => [g.slug, g]));

  const draw = () => {
    const rows = store
      .activeSlugs()
      .filter((slug) => bySlug.has(slug))
      .map((slug) => ({ game: bySlug.get(slug)!, status: rowStatus(slug) }))
      .sort((a, b) => (RANK[a.status] ?? 2) - (RANK[b.status] ?? 2));
    const body = rows.length
      ? html`<div class="dl-list">${rows.map((r) => rowHtml(r.game, r.status))}</div>`
      : emptyStateHtml(
          tabIcon("downloads"),
          "No active downloads",
          "Installs and updates you start from the Library will show up here.",
        );
    ma.scrollTop = 0;
    patchMarkup(
      ma,
      html`<div class="tab-view view-enter"><div class="tab-header"><h1>Downloads</h1><p class="tab-sub">Active, queued, and paused installs.</p></div>${body}</div>`,
    );
    // A row's buttons by place: Resume of a waiting game gives way to Cancel.
    ma.querySelectorAll<HTMLElement>(".dl-row").forEach((row, i) =>
      row.querySelectorAll<HTMLElement>("button[data-act]").forEach((b, j) =>
        onAction(b, `dl:${i}:${j}`, b.dataset.act! + ":" + b.dataset.slug!, () =>
          ACTIONS[b.dataset.act!]?.(b.dataset.slug!),
        ),
      ),
    );
  };

  ma.replaceChildren();
  draw();
  followStore(ma, { redraw: draw });
}
