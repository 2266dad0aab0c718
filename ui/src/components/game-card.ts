// The tile by which every list shows one game: its markup, its listeners, the
// primary action its pill (and the hero's main button) runs, and the painter
// that moves its progress bar in place.

import { isAtLeast, store, type GameView } from "../store/store";
import type { Game, Me, ViewOptions } from "../types";
import { takeClick } from "../util/click-guard";
import { errorText } from "../util/errors";
import { html, trusted, type Markup } from "../util/html";
import { leaveView, markActiveNav, onLeave, openGame } from "../util/nav";
import { formatBytes, pendingTeaser, priceLabel } from "../util/text";
import { openUpgradePage } from "../util/upgrade";
import { cardGradient, isNewRelease, isRevealMode, progressPercent, type Progress } from "./card-rules";
import { revealGameFolder } from "./reveal-folder";
import { showMessage } from "./dialog";

export interface GateInfo {
  onDisk: boolean;
  locked: boolean;
  gatedNewer: boolean;
  updateGated: boolean;
  unlockTier: number;
  latestVersion: string;
}

type StatusView = Pick<GameView, "status" | "installedVersion">;

/** The installed build stops short of a gated newer release (unlocked or not). */
function pendingOutOfReach(game: Game, installed: string): boolean {
  const pending = game.pending;
  if (!game.olderRelease || !pending) return false;
  return !(installed !== "" && isAtLeast(installed, pending.version, game.versionsNewestFirst ?? []));
}

/** What the account may have of a game, from its record and the store's view of it. */
export function gateSummary(game: Game, view: StatusView): GateInfo {
  const installed = view.installedVersion ?? "";
  const onDisk = installed !== "";
  const gatedNewer = game.unlocked && pendingOutOfReach(game, installed);
  return {
    onDisk,
    locked: !game.unlocked && !onDisk,
    gatedNewer,
    updateGated: view.status === "update-available" && !game.unlocked,
    unlockTier: gatedNewer ? (game.pending!.unlockTier ?? game.requiredTier) : game.requiredTier,
    latestVersion: game.pending ? game.pending.version : game.version,
  };
}

export function gateInfo(game: Game): GateInfo {
  return gateSummary(game, store.get(game.slug));
}

export function ntrMeterHtml(
  isNtr: boolean | undefined,
  ntrLevel: number | undefined,
  withLabel: boolean,
): Markup {
  const level = ntrLevel ?? 0;
  if (!isNtr || level <= 0) return html``;
  const flames = [1, 2, 3].map(
    (i) => html`<span class="ntr-flame${i <= level ? " active" : ""}">🔥</span>`,
  );
  return html`<span class="ntr-meter" title="NTR level ${level} of 3">${
    withLabel ? html`<span class="ntr-meter-label">NTR</span>` : ""
  }${flames}</span>`;
}

/** "25% · 512 MB / 2.0 GB". */
export function progressLabel(progress: Progress | undefined): string {
  const done = progress?.done ?? 0;
  const total = progress?.total ?? 0;
  return `${progressPercent(progress)}% · ${formatBytes(done)} / ${formatBytes(total)}`;
}

const PLATFORMS: ReadonlyArray<[string, string]> = [
  ["pc", "PC"],
  ["mac", "Mac"],
  ["android", "APK"],
];

const LOCK_ICON = trusted(
  '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
    'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
    '<rect x="4" y="11" width="16" height="10" rx="2"/><path d="M8 11V7a4 4 0 0 1 8 0v4"/></svg>',
);

export const STAR_ICON = trusted(
  '<svg viewBox="0 0 24 24" aria-hidden="true"><path fill="#e7b44c" ' +
    'd="M12 2.5l2.9 6.1 6.6.8-4.9 4.6 1.3 6.6L12 17.3l-5.9 3.3 1.3-6.6L2.5 9.4l6.6-.8z"/></svg>',
);

/** The card offers what the game's page offers: its folder where the page has no Play. */
function reveals(game: Game): boolean {
  return isRevealMode(store.getPlatform(), game.distribution, store.osFamily);
}

function pillHtml(gate: GateInfo, status: string, reveal: boolean, repair: boolean): Markup {
  if (gate.locked) {
    return html`<button class="pill pill-upgrade" data-upgrade>⬆ ${priceLabel(gate.unlockTier)}</button>`;
  }
  const mending = repair ? repairPill(status) : null;
  if (mending) return mending;
  switch (status) {
    case "playing":
      return html`<button class="pill pill-stop" data-stop>■ Stop</button>`;
    case "downloading":
      return html`<button class="pill pill-installing" data-cancel title="Click to cancel">Installing… ✕</button>`;
    case "queued":
      return html`<button class="pill pill-installing" data-cancel title="Click to cancel">Queued ✕</button>`;
    case "installed":
    case "update-available":
      return reveal
        ? html`<span class="pill pill-play" title="Show in the file manager">📂 Reveal</span>`
        : html`<span class="pill pill-play">▶ Play</span>`;
    case "paused":
      return html`<span class="pill pill-install">▶ Resume</span>`;
    default:
      return html`<span class="pill pill-install">Install</span>`;
  }
}

// A game whose files wait for a repair says so where it would offer Play.
function repairPill(status: string): Markup | null {
  if (status === "downloading")
    return html`<button class="pill pill-installing" data-cancel title="Click to cancel">Repairing… ✕</button>`;
  if (status === "installed" || status === "update-available")
    return html`<span class="pill pill-install">Repair needed</span>`;
  return null;
}

function badgesHtml(game: Game, gate: GateInfo, status: string, installed: string): Markup {
  const pending = game.pending;
  const tierPrice = priceLabel(gate.unlockTier);
  return html`${status === "playing" ? html`<span class="cv-running">● Running</span>` : ""}${
    status === "update-available" && !gate.updateGated
      ? html`<span class="cv-update" data-update>↑ Update</span>`
      : ""
  }${
    gate.updateGated
      ? html`<span class="cv-update cv-update--gated" data-upgrade-now title="A newer version needs the ${tierPrice} tier — upgrade to get it">⬆ ${tierPrice}</span>`
      : ""
  }${
    !gate.locked && pending && pendingOutOfReach(game, installed)
      ? html`<span class="cv-newer" data-pending-upgrade="${game.slug}" title="The latest build (v${pending.version}) is gated — ${pendingTeaser(pending)}. Click to upgrade.">🔒 Latest v${pending.version} · ${priceLabel(pending.unlockTier)}</span>`
      : ""
  }${
    gate.locked
      ? html`<div class="cv-veil" aria-hidden="true"><span class="cv-veil-lock">${LOCK_ICON}</span><span class="cv-veil-text">Unlock at<br><strong>${tierPrice} tier</strong></span></div>`
      : ""
  }${game.completed ? "" : html`<span class="cv-tag">In Development</span>`}`;
}

function footerHtml(game: Game, view: GameView, gate: GateInfo, installed: string): Markup {
  const status = view.status;
  // The reviews as last read, else the catalogue's line.
  const rating = view.rating ?? game.rating;
  const avg = rating ? rating.avg.toFixed(1) : "";
  const count = rating?.ratingCount ?? 0;
  const platforms = PLATFORMS.map(
    ([id, label]) =>
      html`<span class="cv-plat${game.platforms?.[id] === true ? "" : " cv-plat-off"}">${label}</span>`,
  );
  return html`<div class="cv-footer"><span class="cv-version${gate.gatedNewer ? " cv-version--older" : ""}">v${
    installed || game.version
  }${gate.gatedNewer ? " · OLDER" : ""}</span>${
    count
      ? html`<span class="cv-rate" title="${avg} from ${count} rating${count === 1 ? "" : "s"}">${STAR_ICON}${avg}</span>`
      : ""
  }<span class="cv-platforms">${platforms}</span>${pillHtml(gate, status, reveals(game), !!view.repair)}</div>`;
}

/** The card of a game as the store sees it (`view`) at the time `now` (ms). */
export function cardHtml(game: Game, view: GameView, now = Date.now()): Markup {
  const gate = gateSummary(game, view);
  const status = view.status;
  const installed = view.installedVersion ?? "";
  const fresh = isNewRelease(game.releaseDate, now);
  const classes =
    "cv" +
    (status === "playing" ? " cv-playing" : "") +
    (fresh ? " cv--fresh" : "") +
    (gate.locked ? " cv--locked" : "");
  const cover = game.cover ?? "";
  const pct = progressPercent(view.progress);
  return html`<div class="${classes}" data-slug="${game.slug}" role="button" tabindex="0"><div class="cv-art">${
    cover
      ? html`<div class="cv-art-bg" data-bg="${cover}"></div>`
      : html`<div class="cv-art-bg" style="background-image:${cardGradient(game.slug)}"></div><div class="cv-title">${game.title}</div>`
  }<div class="cv-overlay"></div><div class="cv-tl">${
    fresh
      ? html`<span class="cv-new" title="Released within the last 2 weeks">✦ NEW</span>`
      : ""
  }${ntrMeterHtml(game.isNtr, game.ntrLevel, false)}</div>${badgesHtml(game, gate, status, installed)}</div>${footerHtml(
    game,
    view,
    gate,
    installed,
  )}${
    status === "downloading"
      ? html`<div class="cv-progress-wrap"><div class="cv-progress-bar" data-prog="${game.slug}" style="width:${pct}%"></div></div><div class="cv-progress-label" data-proglabel="${game.slug}">${progressLabel(view.progress)}</div>`
      : ""
  }</div>`;
}

export function gameCardHtml(game: Game): Markup {
  return cardHtml(game, store.get(game.slug));
}

/**
 * Everything of the store's view that a card shows, but its progress, which the
 * progress painter keeps current: a card drawn for one state is right while it holds.
 */
export function cardState(view: GameView): string {
  return view.status + "|" + (view.installedVersion ?? "") + (view.repair ? "|repair" : "");
}

/** What the card's pill and the hero's main button stand for. */
export function primaryAction(game: Game, account: Me): void {
  const view = store.get(game.slug);
  if (gateSummary(game, view).locked) {
    openUpgradePage(account);
    return;
  }
  if (view.repair && (view.status === "installed" || view.status === "update-available")) {
    store.enqueue(game.slug);
    return;
  }
  switch (view.status) {
    case "not-installed":
    case "paused":
      store.enqueue(game.slug);
      break;
    case "queued":
    case "downloading":
      store.cancel(game.slug);
      break;
    case "installed":
    case "update-available":
      store.launch(game.slug).catch((err) => {
        showMessage(`Couldn't launch ${game.title}`, errorText(err));
      });
      break;
    case "playing":
      store.stop(game.slug);
      break;
  }
}

/**
 * What a pill runs is what it reads as drawn under the pointer: a press that a
 * store change came through, or a double-click's second click, never runs the
 * action of a state the member has not seen.
 */
function runPill(pill: Element, game: Game, account: Me): void {
  const view = store.get(game.slug);
  if (pill.hasAttribute("data-upgrade")) return openUpgradePage(account);
  if (pill.hasAttribute("data-stop")) return store.stop(game.slug);
  if (pill.hasAttribute("data-cancel")) return store.cancel(game.slug);
  if (!pill.classList.contains("pill-play")) return store.enqueue(game.slug);
  if (view.status !== "installed" && view.status !== "update-available") return;
  if (!reveals(game)) return primaryAction(game, account);
  if (view.installPath) revealGameFolder(view.installPath);
}

function within(card: Element, target: EventTarget | null, selector: string): Element | null {
  const hit = target instanceof Element ? target.closest(selector) : null;
  return hit && card.contains(hit) ? hit : null;
}

interface CardContext {
  bySlug: Map<string, Game>;
  openDetail: (game: Game) => void;
  account: Me;
}

// One pair of listeners per container, for the cards drawn now and later.
const contexts = new WeakMap<HTMLElement, CardContext>();

function cardOf(container: HTMLElement, target: EventTarget | null) {
  const card = target instanceof Element ? target.closest<HTMLElement>(".cv[data-slug]") : null;
  const context = contexts.get(container);
  const game = card && context?.bySlug.get(card.dataset.slug ?? "");
  return card && context && game && container.contains(card) ? { card, context, game } : null;
}

function onCardClick(this: HTMLElement, e: MouseEvent): void {
  const hit = cardOf(this, e.target);
  if (!hit) return;
  const { card, context, game } = hit;
  // The pill's label is the action it stands for as drawn under the pointer.
  const pill = within(card, e.target, ".pill");
  if (within(card, e.target, "[data-pending-upgrade], [data-upgrade-now]")) {
    e.stopPropagation();
    openUpgradePage(context.account);
  } else if (within(card, e.target, "[data-update]")) {
    e.stopPropagation();
    if (takeClick(e, "update:" + game.slug, "update")) store.enqueue(game.slug);
  } else if (pill) {
    e.stopPropagation();
    if (takeClick(e, "pill:" + game.slug, pill.textContent ?? "")) runPill(pill, game, context.account);
  } else {
    context.openDetail(game);
  }
}

function onCardKey(this: HTMLElement, e: KeyboardEvent): void {
  const hit = cardOf(this, e.target);
  if (!hit || e.target !== hit.card || (e.key !== "Enter" && e.key !== " ")) return;
  e.preventDefault();
  hit.context.openDetail(hit.game);
}

/**
 * Gives the cards of listed games in `container` their clicks and keys, those
 * drawn later included; until the view is left.
 */
export function bindCards(
  container: HTMLElement,
  games: Game[],
  account: Me,
  opts: ViewOptions,
  origin: string,
): void {
  const ma = container.closest<HTMLElement>(".main-area") ?? container;
  const openDetail = (game: Game) => {
    leaveView();
    markActiveNav("");
    openGame(ma, game, games, account, opts, origin);
  };
  const known = contexts.has(container);
  contexts.set(container, { bySlug: new Map(games.map((g) => [g.slug, g])), openDetail, account });
  if (known) return;
  container.addEventListener("click", onCardClick);
  container.addEventListener("keydown", onCardKey);
  onLeave(() => {
    container.removeEventListener("click", onCardClick);
    container.removeEventListener("keydown", onCardKey);
    contexts.delete(container);
  });
}

/**
 * A function of a slug that repaints that game's progress bar and label in
 * `container` and touches nothing else. Nodes found are kept until a redraw
 * takes them out of the page.
 */
export function progressPainter(container: HTMLElement): (slug: string) => void {
  const found = new Map<string, { bar: HTMLElement | null; label: HTMLElement | null }>();
  const fresh = (el: HTMLElement | null) => !el || (el.isConnected && container.contains(el));
  return (slug) => {
    let nodes = found.get(slug);
    if (!nodes || !fresh(nodes.bar) || !fresh(nodes.label) || (!nodes.bar && !nodes.label)) {
      const name = CSS.escape(slug);
      nodes = {
        bar: container.querySelector<HTMLElement>(`[data-prog="${name}"]`),
        label: container.querySelector<HTMLElement>(`[data-proglabel="${name}"]`),
      };
      found.set(slug, nodes);
    }
    const progress = store.get(slug).progress;
    if (nodes.bar) nodes.bar.style.width = `${progressPercent(progress)}%`;
    if (nodes.label) nodes.label.textContent = progressLabel(progress);
  };
}
