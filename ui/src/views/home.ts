// The Home view: the hero carousel of fresh or recently updated games, then
// the shelves of cards, Coming soon from the calendar among them.

import { countdownShort, cardGradient, heroGradient } from "../components/card-rules";
import { openModal } from "../components/dialog";
import { followStore } from "../components/follow-store";
import { DrawnCards, sameSections } from "../components/drawn-cards";
import {
  bindCards,
  cardState,
  gateSummary,
  primaryAction,
} from "../components/game-card";
import { store } from "../store/store";
import type { CalendarEntry, Game, Me, ViewOptions } from "../types";
import { restartAnimation } from "../util/animation";
import { calendarEntries } from "../util/calendar";
import { takeClick } from "../util/click-guard";
import { continueChunks, firstChunkHtml, type Chunks } from "../util/chunks";
import { Cleanups } from "../util/cleanups";
import { paintBackgrounds, paintBackgroundsNearScreen, type LazyBackgrounds } from "../util/dom";
import { html, setMarkup, type Markup } from "../util/html";
import { leaveView, markActiveNav, navigateTo, onLeave } from "../util/nav";
import { priceLabel } from "../util/text";
import { openUpgradePage } from "../util/upgrade";
import { watchWindowFocus } from "../util/window-focus";
import {
  changelogChips,
  comingSoon,
  gameShelves,
  pickHeroGames,
  releasedAgo,
  type Shelf,
} from "./home-rules";

const PERIOD_MS = 6000;

// The one carousel of the interface: whoever draws or leaves Home stops it.
const carousel = { root: null as HTMLElement | null, index: 0, count: 0 };
const ticking = new Cleanups();

function stopCarousel(): void {
  ticking.run();
}

function showSlide(i: number): void {
  const { root, count } = carousel;
  if (!root || count === 0) return;
  carousel.index = (i + count) % count;
  // A slide not shown is out of the tab order and the accessibility tree.
  root.querySelectorAll(".hero-slide").forEach((el, n) => {
    el.classList.toggle("active", n === carousel.index);
    el.toggleAttribute("inert", n !== carousel.index);
  });
  root.querySelectorAll(".hero-dot").forEach((el, n) => {
    el.classList.toggle("active", n === carousel.index);
  });
}

// While the member is in another window the carousel rests on its slide, as
// the endless animations do: each turn repaints the hero for 0.6 s.
function restartCarousel(): void {
  stopCarousel();
  if (carousel.count > 1 && document.hasFocus()) {
    ticking.interval(() => showSlide(carousel.index + 1), PERIOD_MS);
  }
}

function ribbonHtml(game: Game, isFresh: boolean, now: number): Markup {
  const gate = gateSummary(game, store.get(game.slug));
  const price = priceLabel(gate.unlockTier);
  if (gate.locked) {
    return html`<div class="hero-ribbon">🔒 UNLOCK AT ${price} TIER<span class="hero-ribbon-v">v${gate.latestVersion}</span></div>`;
  }
  if (gate.gatedNewer) {
    return html`<div class="hero-ribbon hero-ribbon--older">↓ OLDER BUILD · LATEST v${gate.latestVersion} AT ${price}<span class="hero-ribbon-v">you have v${game.version}</span></div>`;
  }
  if (isFresh) {
    return html`<div class="hero-ribbon">✦ JUST DROPPED<span class="hero-ribbon-v">v${game.version} · ${releasedAgo(game.releaseDate, now)}</span></div>`;
  }
  return html`<div class="hero-ribbon" style="background:rgba(122,104,245,.85);box-shadow:none;">RECENTLY UPDATED<span class="hero-ribbon-v">v${game.version}</span></div>`;
}

function mainButtonText(locked: boolean, unlockTier: number, status: string, version: string) {
  if (locked) return `⬆ Upgrade to ${priceLabel(unlockTier)} to unlock`;
  switch (status) {
    case "playing":
      return "■ Stop";
    case "downloading":
      return "Installing…";
    case "queued":
      return "Queued";
    case "installed":
    case "update-available":
      return "▶ Play";
    case "paused":
      return "▶ Resume";
    default:
      return `⬇ Install v${version}`;
  }
}

function slideHtml(game: Game, isFresh: boolean, now: number): Markup {
  const view = store.get(game.slug);
  const gate = gateSummary(game, view);
  const art = game.banner || game.cover || "";
  const classes =
    "hero-slide" +
    (art ? " hero--img" : "") +
    (gate.locked ? " hero--locked" : "") +
    (gate.gatedNewer ? " hero--gated" : "");
  let chips = changelogChips(game.changelog);
  if (!chips.length) {
    const platform = (game.platform || "pc").toUpperCase();
    chips = [`v${game.version} · ${platform} · ${priceLabel(game.requiredTier)} tier`];
  }
  const text = mainButtonText(gate.locked, gate.unlockTier, view.status, game.version);
  const price = priceLabel(gate.unlockTier);
  const second = gate.gatedNewer
    ? html`<button class="btn-ghost btn-lg hero-upgrade-btn" aria-label="Upgrade to ${price} for v${gate.latestVersion}">⬆ Upgrade to ${price}</button>`
    : game.patchNotes
      ? html`<button class="btn-ghost btn-lg hero-notes-btn" aria-label="What's new for ${game.title}">What's new</button>`
      : "";
  const mainClasses =
    "btn-primary btn-lg hero-action-btn" +
    (gate.locked ? " btn-gold" : "") +
    (view.status === "playing" ? " btn-stop" : "");
  return html`<div class="${classes}" data-slug="${game.slug}" ${
    art ? html`data-bg="${art}"` : html`style="background-image:${heroGradient(game.slug)}"`
  }>${ribbonHtml(game, isFresh, now)}<div class="hero-scrim hero-scrim--ribbon"><h2 class="hero-title">${
    game.title
  }</h2><div class="hero-chips">${chips.map(
    (c) => html`<span class="hero-chip">${c}</span>`,
  )}</div><div class="hero-actions"><button class="${mainClasses}"${
    view.status === "downloading" ? html` disabled` : ""
  } aria-label="${text} — ${game.title}">${text}</button>${second}</div></div></div>`;
}

function carouselHtml(slides: Game[], isFresh: boolean, now: number): Markup {
  if (!slides.length) return html``;
  const dots =
    slides.length > 1
      ? html`<div class="hero-dots">${slides.map(
          (_, i) => html`<button class="hero-dot${i === 0 ? " active" : ""}" data-i="${i}" aria-label="Slide ${i + 1}"></button>`,
        )}</div>`
      : "";
  return html`<section class="hero-carousel"><div class="hero-slides">${slides.map((g) =>
    slideHtml(g, isFresh, now),
  )}</div>${dots}</section>`;
}

function shelfHtml(
  title: string,
  count: number,
  headClass: string,
  button: Markup,
  cards: Markup | Markup[],
  rowAttr: Markup = html``,
) {
  return html`<section class="shelf"><div class="shelf-head${headClass ? " " + headClass : ""}"><h2><span class="shelf-title">${title}</span><span class="shelf-count">${count}</span></h2>${button}</div><div class="shelf-row"${rowAttr}>${cards}</div></section>`;
}

// A shelf draws the cards of about two screens, then more as it scrolls.
const SHELF_FIRST = 14;
const SHELF_CHUNK = 14;

// The banners of the slides not shown wait until the first screen's pictures
// are in, or until the member reaches for the carousel.
const LATER_SLIDES_MS = 2500;

// What a redraw of a shelf keeps: the cards drawn and how far it was scrolled.
type ShelfMemory = Map<string, { drawn: number; left: number }>;

function shelfCard(shelf: Shelf<Game>, cards: DrawnCards) {
  return (i: number) => cards.html(shelf.games[i]);
}

function gameShelfHtml(shelf: Shelf<Game>, memory: ShelfMemory, cards: DrawnCards): Markup {
  const first = Math.max(SHELF_FIRST, memory.get(shelf.title)?.drawn ?? 0);
  return shelfHtml(
    shelf.title,
    shelf.games.length,
    shelf.headClass,
    html`<button class="shelf-seeall" data-goto="${shelf.goto}">See all →</button>`,
    firstChunkHtml(shelf.games.length, first, shelfCard(shelf, cards)),
    html` data-shelf="${shelf.title}"`,
  );
}

/** Draws the rest of each game shelf as it scrolls; answers the shelves' chunks. */
function continueShelves(
  ma: HTMLElement,
  shelves: Shelf<Game>[],
  memory: ShelfMemory,
  pictures: LazyBackgrounds,
  cards: DrawnCards,
) {
  const bound: Array<{ title: string; row: HTMLElement; chunks: Chunks }> = [];
  for (const row of ma.querySelectorAll<HTMLElement>(".shelf-row[data-shelf]")) {
    const shelf = shelves.find((s) => s.title === row.dataset.shelf);
    if (!shelf) continue;
    const kept = memory.get(shelf.title);
    const chunks = continueChunks(row, shelf.games.length, shelfCard(shelf, cards), {
      root: row,
      initial: Math.max(SHELF_FIRST, kept?.drawn ?? 0),
      chunk: SHELF_CHUNK,
      added: pictures.watch,
    });
    if (kept) row.scrollLeft = kept.left;
    bound.push({ title: shelf.title, row, chunks });
  }
  return bound;
}

function soonCardHtml(entry: CalendarEntry): Markup {
  const when = countdownShort(entry.secondsUntil);
  const cover = entry.coverUrl || "";
  return html`<div class="cv cv--static cv--soon" role="img" aria-label="Upcoming: ${entry.title} v${entry.version}, ${when}, $${entry.tier} tier"><div class="cv-art">${
    cover
      ? html`<div class="cv-art-bg" data-bg="${cover}"></div>`
      : html`<div class="cv-art-bg" style="background-image:${cardGradient(entry.gameSlug)}"></div>`
  }<div class="cv-overlay"></div>${cover ? "" : html`<div class="cv-title">${entry.title}</div>`}<span class="cv-soon-tier">$${
    entry.tier
  }</span><div class="cv-soon-when"><span class="cv-soon-when-num">${when}</span></div></div><div class="cv-footer"><span class="cv-version">v${
    entry.version
  }</span></div></div>`;
}

function soonShelfHtml(entries: CalendarEntry[]): Markup {
  if (!entries.length) return html``;
  return shelfHtml(
    "🗓 Coming soon",
    entries.length,
    "",
    html`<button class="shelf-seeall" data-goto="calendar">Calendar →</button>`,
    entries.map(soonCardHtml),
  );
}

const judgeShelves = (games: Game[], now: number) =>
  gameShelves(games, (slug) => store.get(slug).status, now);

function homeHtml(
  games: Game[],
  now: number,
  memory: ShelfMemory,
  cards: DrawnCards,
): { markup: Markup; slides: Game[]; shelves: Shelf<Game>[] } {
  const hero = pickHeroGames(games, now);
  const shelves = judgeShelves(games, now);
  const soon = comingSoon(calendarEntries());
  const empty = !hero.games.length && !shelves.before.length && !shelves.after.length && !soon.length;
  const body = empty
    ? html`<p class="muted empty-msg">No games available yet. Try Refresh.</p>`
    : html`${shelves.before.map((s) => gameShelfHtml(s, memory, cards))}${soonShelfHtml(soon)}${shelves.after.map((s) => gameShelfHtml(s, memory, cards))}`;
  return {
    markup: html`${carouselHtml(hero.games, hero.isFresh, now)}<div class="home-scroll">${body}</div>`,
    slides: hero.games,
    shelves: [...shelves.before, ...shelves.after],
  };
}

function bindHero(ma: HTMLElement, slides: Game[], account: Me): void {
  ma.querySelectorAll<HTMLElement>(".hero-slide").forEach((slide, i) => {
    const game = slides[i];
    const on = (selector: string, action: (e: MouseEvent, el: Element) => void) => {
      const el = slide.querySelector(selector);
      el?.addEventListener("click", (e) => {
        e.stopPropagation();
        action(e as MouseEvent, el);
      });
    };
    // A double-click's second click lands on what its first drew ("▶ Play" becomes "■ Stop").
    on(".hero-action-btn", (e, el) => {
      if (takeClick(e, "hero:" + game.slug, el.textContent ?? "")) primaryAction(game, account);
    });
    on(".hero-upgrade-btn", () => openUpgradePage(account));
    on(".hero-notes-btn", () =>
      openModal(
        `${game.title} — v${game.version} patch notes`,
        html`<div class="changelog-text">${game.patchNotes ?? ""}</div>`,
      ),
    );
  });
  ma.querySelectorAll<HTMLElement>(".hero-dot").forEach((dot) =>
    dot.addEventListener("click", (e) => {
      e.stopPropagation();
      showSlide(Number(dot.dataset.i));
      restartCarousel();
    }),
  );
}

export function renderHome(ma: HTMLElement, games: Game[], account: Me, opts: ViewOptions): void {
  leaveView();
  stopCarousel();
  markActiveNav("home");
  const now = Date.now();

  const memory: ShelfMemory = new Map();
  const fetched = new Set<string>();
  let pictures: LazyBackgrounds | null = null;
  let laterSlides = 0;
  const cards = new DrawnCards();
  const bySlug = new Map(games.map((g) => [g.slug, g]));
  let drawnShelves: ReturnType<typeof continueShelves> = [];
  // What the last drawing showed beyond the cards: shelves, slides and their states, the calendar.
  let drawing = { shelves: [] as Shelf<Game>[], slides: "", calendar: calendarEntries() };
  const shown = (shelves: Shelf<Game>[]) => shelves.map((s) => ({ name: s.title, games: s.games }));
  const slideStates = (slides: Game[]) => slides.map((g) => cardState(store.get(g.slug))).join(",");
  const draw = (slide: number) => {
    stopCarousel();
    for (const { title, row, chunks } of drawnShelves) {
      memory.set(title, { drawn: chunks.drawn(), left: row.scrollLeft });
      chunks.stop();
    }
    pictures?.stop();
    cards.clear();
    const { markup, slides, shelves } = homeHtml(games, now, memory, cards);
    drawing = { shelves, slides: slideStates(slides), calendar: calendarEntries() };
    setMarkup(ma, markup);
    pictures = paintBackgroundsNearScreen(fetched);
    const hidden = new Set([...ma.querySelectorAll(".hero-slide")].filter((_, i) => i !== slide));
    pictures.watch(ma, laterSlides ? hidden : undefined);
    drawnShelves = continueShelves(ma, shelves, memory, pictures, cards);
    carousel.root = ma;
    carousel.count = slides.length;
    showSlide(slide);
    restartCarousel();
    bindHero(ma, slides, account);
    for (const type of ["pointerover", "focusin"])
      ma.querySelector(".hero-carousel")?.addEventListener(type, paintLaterSlides, { once: true });
    const scroll = ma.querySelector<HTMLElement>(".home-scroll");
    if (scroll) bindCards(scroll, games, account, opts, "home");
    ma.querySelectorAll<HTMLElement>("[data-goto]").forEach((b) =>
      b.addEventListener("click", () => navigateTo(b.dataset.goto || "browse")),
    );
  };

  const paintLaterSlides = () => {
    window.clearTimeout(laterSlides);
    laterSlides = 0;
    // The slides lie on the first screen: no need to wait for them to come near it.
    const hero = ma.querySelector(".hero-carousel");
    if (hero) paintBackgrounds(hero);
  };
  ma.scrollTop = 0;
  laterSlides = window.setTimeout(paintLaterSlides, LATER_SLIDES_MS);
  draw(0);
  restartAnimation(ma, "view-enter");

  // A change that moves no game between shelves and leaves the slides as they
  // are redraws only the cards whose game changed, where they stand.
  const unchanged = () => {
    const shelves = judgeShelves(games, now);
    return (
      drawing.calendar === calendarEntries() &&
      drawing.slides === slideStates(pickHeroGames(games, now).games) &&
      sameSections(shown([...shelves.before, ...shelves.after]), shown(drawing.shelves))
    );
  };
  followStore(ma, {
    redraw: () => {
      if (unchanged()) {
        // The timer restarts as on any redraw: the next step comes a full period after the change.
        stopCarousel();
        cards.repaint(ma, bySlug);
        restartCarousel();
        return;
      }
      const scroll = ma.scrollTop;
      const active = ma.querySelector<HTMLElement>(".hero-dot.active");
      draw(active ? Number(active.dataset.i) : 0);
      ma.scrollTop = scroll;
    },
  });
  const unwatchFocus = watchWindowFocus((focused) => (focused ? restartCarousel() : stopCarousel()));
  onLeave(() => {
    unwatchFocus();
    window.clearTimeout(laterSlides);
    stopCarousel();
    carousel.root = null;
  });
}
