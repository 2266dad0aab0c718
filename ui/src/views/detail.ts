// The page of one game: what the catalogue knows of it and every action on it.
// The store owns the game's state; this view draws from it on every change,
// patching only what changed.

import { launchTargets, openDialog, openUrl } from "../bridge";
import { confirmDialog, openModal, showMessage } from "../components/dialog";
import {
  countdownShort,
  isNewRelease,
  noPlayReason,
  progressPercent,
  slugHue,
} from "../components/card-rules";
import { followStore } from "../components/follow-store";
import { gateInfo, ntrMeterHtml, progressLabel } from "../components/game-card";
import { openLightbox } from "../components/lightbox";
import { revealGameFolder } from "../components/reveal-folder";
import {
  bindReviewsSection,
  newReviewFilter,
  reviewsSectionHtml,
  type ReviewFilter,
} from "../components/reviews";
import { defaultInstallDir } from "../settings";
import { isAtLeast, resolveInstallTarget, store, type GameView } from "../store/store";
import type { Game, LaunchTarget, Me, VerifyResult, ViewOptions } from "../types";
import { calendarEntries, nextReleaseFor } from "../util/calendar";
import { onAction } from "../util/click-guard";
import { continueChunks, firstChunkHtml, type Chunks } from "../util/chunks";
import { listenLatest, setBackgroundImage } from "../util/dom";
import { keepFocus } from "../util/focus";
import { errorText } from "../util/errors";
import { html, type Markup } from "../util/html";
import { currentGeneration, isCurrentGeneration, leaveView, navigateTo } from "../util/nav";
import { formatDate, pendingTeaser, priceLabel } from "../util/text";
import { whenReleased } from "../util/hold";
import { patchMarkup } from "../util/patch";
import { openUpgradePage } from "../util/upgrade";
import {
  isRevealMode,
  locateMessage,
  pendingState,
  platformTitle,
  primaryAction,
  barLabel,
  taglineVersion,
  verifyMessage,
  repairedMessage,
  type PrimaryAction,
} from "./detail-model";


const PLATFORMS: Array<[string, string]> = [
  ["pc", "PC"],
  ["mac", "Mac"],
  ["android", "Android"],
];

/** The state of the page while it is open; anew for each opening. */
interface Page {
  ma: HTMLElement;
  game: Game;
  games: Game[];
  account: Me;
  opts: ViewOptions;
  origin: string;
  targets: LaunchTarget[];
  filter: ReviewFilter;
  /** Why the reviews could not be read, until they are read again. */
  reviewsFailure?: string;
  shots?: Chunks;
}

/** Everything one drawing reads, worked out once. */
interface Drawing {
  view: GameView;
  installed: string;
  gate: ReturnType<typeof gateInfo>;
  teaser: boolean;
  older: boolean;
  primary: PrimaryAction;
  android: boolean;
}

function workOut(p: Page): Drawing {
  const g = p.game;
  const view = store.get(g.slug);
  const installed = view.installedVersion ?? "";
  const gate = gateInfo(g);
  const { teaser, older } = pendingState(
    g.pending,
    !!g.olderRelease,
    installed,
    g.versionsNewestFirst ?? [],
    isAtLeast,
  );
  const reveal = isRevealMode(store.getPlatform(), g.distribution, store.osFamily);
  const primary = primaryAction(
    view.status,
    gate.locked,
    reveal,
    g.version,
    priceLabel(gate.unlockTier),
    view.repair,
  );
  return { view, installed, gate, teaser, older, primary, android: store.getPlatform() === "android" };
}

const upper = (s: string | undefined) => (s || "pc").toUpperCase();

function badgesHtml(g: Game, d: Drawing): Markup {
  const tier = d.gate.locked
    ? html`<span class="badge badge-tier badge-locked">🔒 ${priceLabel(d.gate.unlockTier)}</span>`
    : html`<span class="badge badge-tier badge-unlocked">${g.unlocked ? "✓ Tier met" : "✓ Owned"}</span>`;
  const status = d.view.status;
  return html`<div class="detail-badges">${isNewRelease(g.releaseDate ?? null) ? html`<span class="badge badge-new">✦ NEW</span>` : ""}<span class="badge badge-dist">${g.completed ? "Completed" : "In Development"}</span><span class="badge badge-platform">${upper(g.platform)}</span>${tier}${d.older ? html`<span class="badge badge-older">↓ OLD VERSION (v${g.version})</span>` : ""}${ntrMeterHtml(!!g.isNtr, g.ntrLevel ?? 0, true)}${status === "playing" ? html`<span class="badge badge-playing">● Running</span>` : ""}${
    status === "update-available"
      ? d.gate.updateGated
        ? html`<span class="badge badge-older">🔒 v${g.version} needs ${priceLabel(d.gate.unlockTier)}</span>`
        : html`<span class="badge badge-update">↑ Update available</span>`
      : ""
  }</div>`;
}

function upcomingHtml(g: Game): Markup {
  const next = nextReleaseFor(calendarEntries(), g.slug);
  if (!next) return html``;
  return html`<div class="detail-upcoming">⏳ Upcoming: v${next.version} — $${next.tier} tier <strong>${countdownShort(next.secondsUntil)}</strong> <span class="muted">(subject to change)</span></div>`;
}

function platformRowHtml(g: Game, d: Drawing): Markup {
  if (d.android) return html``;
  const current = store.getPlatform();
  const buttons = PLATFORMS.map(([id, label]) => {
    const available = g.platforms?.[id] === true;
    const installed = available && store.installedOn(g.slug, id);
    return html`<button type="button" class="pp-btn${id === current ? " active" : ""}" data-plat="${id}" title="${platformTitle(label, available, installed)}"${available ? "" : html` disabled`}>${label}${installed ? html`<span class="pp-dot" aria-hidden="true"></span>` : ""}</button>`;
  });
  return html`<div class="platform-row"><span class="platform-label">Platform</span><div class="platform-picker">${buttons}</div></div>`;
}

function primaryButton(id: string, d: Drawing): Markup {
  return html`<button type="button" id="${id}" class="btn-primary btn-lg${d.primary.stop ? " btn-stop" : ""}">${d.primary.label}</button>`;
}

/** The last install's failure, until the next try (a cancellation is none). */
function installFailedText(d: Drawing): string {
  return d.view.error ? "Install failed: " + d.view.error : "";
}

// Drawn under the hero's primary button, so that a member who pressed Install there reads the
// failure without scrolling to the install bar at the page's end.
function heroFailure(d: Drawing): Markup | string {
  const text = installFailedText(d);
  return text ? html`<p class="detail-hero-error" role="status">${text}</p>` : "";
}

// Where the page offers no Play for an installed game, one line says why.
function noPlayLine(g: Game, d: Drawing): Markup | string {
  if (d.primary.kind !== "reveal") return "";
  const why = noPlayReason(store.getPlatform(), g.distribution, store.osFamily);
  return why ? html`<p class="muted detail-no-play">${why}</p>` : "";
}

function heroHtml(g: Game, d: Drawing): Markup {
  const status = d.view.status;
  const price = priceLabel(d.gate.unlockTier);
  const gated = status === "playing" ? !g.unlocked : d.gate.updateGated;
  const tagline = taglineVersion(status, d.installed, g.version, d.older, gated, price, !!d.view.updateWaits);
  const pending =
    d.teaser && g.pending
      ? html`<div class="detail-pending"><span class="detail-pending-text">${pendingTeaser(g.pending)}</span><button type="button" id="detail-pending-upgrade-btn" class="btn-update btn-sm">⬆ Upgrade to ${priceLabel(g.pending.unlockTier)}</button></div>`
      : "";
  const update =
    status !== "update-available"
      ? ""
      : d.gate.updateGated
        ? html`<button type="button" id="detail-upgrade-update-btn" class="btn-primary btn-lg btn-gold">⬆ Upgrade to ${price}</button>`
        : html`<button type="button" id="detail-update-btn" class="btn-primary btn-lg btn-update-cta">⬆ Update available</button>`;
  const notes = g.patchNotes
    ? html`<button type="button" id="detail-notes-btn" class="btn-ghost btn-lg">Patch notes</button>`
    : "";
  return html`<div class="detail-hero"><div class="detail-hero-scrim"><button type="button" id="detail-back" class="btn-ghost detail-back">← Back</button>${badgesHtml(g, d)}<h1 class="detail-title">${g.title}</h1><div class="detail-tagline">${tagline} · ${upper(g.platform)}</div>${upcomingHtml(g)}${platformRowHtml(g, d)}${pending}<div class="detail-hero-actions">${primaryButton("detail-primary-btn", d)}${update}${notes}</div>${noPlayLine(g, d)}${heroFailure(d)}</div></div>`;
}

// The strip draws a few screens of thumbnails, then more as it scrolls.
const SHOTS_FIRST = 16;
const SHOTS_CHUNK = 32;

function shotHtml(shots: string[]) {
  return (i: number) =>
    html`<img class="media-thumb" src="${shots[i]}" alt="Screenshot ${i + 1}" role="button" tabindex="0" loading="lazy">`;
}

function continueShots(p: Page): void {
  p.shots?.stop();
  const strip = p.ma.querySelector<HTMLElement>(".media-strip");
  const shots = p.game.screenshots ?? [];
  p.shots = strip
    ? continueChunks(strip, shots.length, shotHtml(shots), {
        root: strip,
        initial: SHOTS_FIRST,
        chunk: SHOTS_CHUNK,
      })
    : undefined;
}

function aboutHtml(g: Game): Markup {
  const shots = g.screenshots ?? [];
  const links = g.storeLinks ?? [];
  return html`<div class="detail-col detail-about"><h2>About</h2>${g.description ? html`<p class="detail-desc">${g.description}</p>` : html`<span class="muted">No description available.</span>`}<p class="muted detail-meta">Platform <strong>${upper(g.platform)}</strong> · Required tier <strong>${priceLabel(g.requiredTier)}</strong></p>${
    shots.length
      ? html`<h3>Screenshots</h3><div class="media-strip" data-patch-keep>${firstChunkHtml(shots.length, SHOTS_FIRST, shotHtml(shots))}</div>`
      : ""
  }${
    links.length
      ? html`<h3>Also available on</h3><div class="store-links">${links.map((l) => html`<button type="button" class="store-link btn-ghost btn-sm" data-url="${l.url}">${l.name} ↗</button>`)}</div>`
      : ""
  }</div>`;
}

function historyHtml(g: Game, d: Drawing): Markup {
  let entry: Markup;
  if (d.teaser && g.pending) {
    const price = priceLabel(g.pending.unlockTier);
    entry = html`<div class="version-entry version-entry--locked"><div class="version-num">v${g.pending.version} <span class="badge badge-update" style="font-size:0.7rem">🔒 ${price} tier</span></div>${g.changelog ? html`<div class="changelog-text">${g.changelog}</div>` : html`<p class="muted">A newer release is waiting at the ${price} tier.</p>`}<button type="button" id="whatsnew-upgrade-btn" class="btn-primary btn-sm version-unlock-btn">⬆ Upgrade to ${price} to unlock</button></div><p class="muted version-current-note">You currently have access to <strong>v${g.version}</strong>.</p>`;
  } else {
    entry = html`<div class="version-entry"><div class="version-num">v${g.version} <span class="badge badge-dist" style="font-size:0.7rem">Latest</span></div>${g.releaseDate ? html`<div class="version-date muted">Released ${formatDate(g.releaseDate)}</div>` : ""}${g.changelog ? html`<div class="changelog-text">${g.changelog}</div>` : html`<p class="muted">No changelog for this release.</p>`}</div>`;
  }
  return html`<div class="detail-col detail-history"><h2>What's new</h2>${entry}</div>`;
}

/** The folder shown under "Install path": the recorded one, else where the install will go. */
function installPathOf(g: Game, view: GameView): string {
  if (view.installPath !== undefined) return view.installPath;
  try {
    return resolveInstallTarget(undefined, store.installTargetFor(g.slug), g.slug, store.getPlatform());
  } catch {
    return "";
  }
}

function installBarHtml(p: Page, d: Drawing): Markup {
  const g = p.game;
  const status = d.view.status;
  const ready = status === "installed" || status === "update-available";
  let location: Markup | string = "";
  let actions: Markup | string = "";
  if (!d.android) {
    location =
      status === "not-installed"
        ? html`<div class="install-bar-info install-target-row"><span class="muted">Install location</span><span class="install-path">${store.installTargetFor(g.slug)}</span><button type="button" id="install-target-btn" class="btn-ghost btn-sm">Change</button></div>`
        : html`<div class="install-bar-info"><span class="muted">Install path</span><span class="install-path">${installPathOf(g, d.view)}</span>${ready ? html`<button type="button" id="open-folder-btn" class="btn-ghost btn-sm">📂 Open folder</button>` : ""}</div>`;
    const chosen = d.view.launchExe || p.targets[0]?.exe;
    const picker =
      p.targets.length >= 2
        ? html`<span class="arch-picker"><label class="muted" for="arch-select">Version</label><select id="arch-select" class="arch-select">${p.targets.map((t) => html`<option value="${t.exe}"${t.exe === chosen ? html` selected` : ""}>${t.label}</option>`)}</select></span>`
        : "";
    const off = ready ? "" : html` disabled`;
    actions = html`<div class="install-bar-actions">${picker}${status === "not-installed" ? html`<button type="button" id="locate-btn" class="btn-ghost btn-sm">Locate existing files</button>` : ""}<button type="button" id="verify-btn" class="btn-ghost btn-sm"${off}>Verify files</button><button type="button" id="uninstall-btn" class="btn-ghost btn-sm btn-danger"${off}>Uninstall</button></div>`;
  }
  let progress: Markup | string = "";
  if (status === "downloading" || status === "paused") {
    const paused = status === "paused";
    progress = html`<div class="install-bar-progress"><div class="install-bar-progress-inner" data-prog="${g.slug}" style="width:${progressPercent(d.view.progress)}%"></div></div><span class="muted install-bar-label" data-proglabel="${g.slug}">${barLabel(d.view.progress, paused, progressLabel)}</span><button type="button" id="detail-pause-btn" class="btn-ghost btn-sm"${paused ? html` disabled` : ""}>Pause</button><button type="button" id="detail-cancel-btn" class="btn-ghost btn-sm">Cancel</button>`;
  }
  // The bar's own copy, seen where its primary button was pressed; the hero's copy is announced.
  const failed = d.view.error ? html`<p class="install-bar-error">${installFailedText(d)}</p>` : "";
  return html`<div class="install-bar">${location}${actions}${progress}${failed}<div class="install-bar-primary">${primaryButton("detail-primary-bar-btn", d)}</div></div>`;
}

function heroBackground(el: HTMLElement, g: Game): void {
  const image = g.banner || g.cover;
  if (image) {
    el.classList.add("detail-hero--img");
    setBackgroundImage(el, image);
    return;
  }
  const h = slugHue(g.slug);
  el.style.background = `linear-gradient(135deg, hsl(${h}, 45%, 14%) 0%, hsl(${h}, 60%, 7%) 100%)`;
}

// ---- Actions ------------------------------------------------------------------------

function revealFolder(slug: string): void {
  const path = store.get(slug).installPath;
  if (path) revealGameFolder(path);
}

function runPrimary(p: Page, kind: PrimaryAction["kind"]): void {
  const slug = p.game.slug;
  switch (kind) {
    case "upgrade":
      return openUpgradePage(p.account);
    case "enqueue":
      return store.enqueue(slug);
    case "cancel":
      return store.cancel(slug);
    case "reveal":
      return revealFolder(slug);
    case "launch":
      store
        .launch(slug)
        .catch((err) => showMessage("Couldn't launch " + p.game.title, errorText(err)));
      return;
    case "stop":
      return store.stop(slug);
  }
}

async function changeLocation(p: Page): Promise<void> {
  const slug = p.game.slug;
  const chosen = await openDialog({
    directory: true,
    defaultPath: store.installTargetFor(slug),
    title: "Choose where to install",
  }).catch(() => null);
  if (typeof chosen === "string" && chosen.trim()) store.setInstallTarget(slug, chosen.trim());
}

async function locate(p: Page): Promise<void> {
  const slug = p.game.slug;
  const chosen = await openDialog({
    directory: true,
    defaultPath: defaultInstallDir(),
    title: "Locate existing game folder",
  }).catch(() => null);
  if (typeof chosen !== "string" || !chosen.trim()) return;
  try {
    const result = await store.locateExisting(slug, chosen.trim());
    showMessage("Located", locateMessage(result, store.get(slug).installedVersion ?? ""));
  } catch (err) {
    showMessage("Locate failed", errorText(err));
  }
}

async function verify(p: Page): Promise<void> {
  let result: VerifyResult;
  try {
    result = await store.verify(p.game.slug);
  } catch (err) {
    showMessage("Verify failed", errorText(err));
    return;
  }
  const shown = showMessage("Verify", verifyMessage(result));
  if (result.missing === 0 && result.mismatched === 0) return;
  // The dialog ends with the repair's result, while it is still open.
  const end = await store.repairEnded(p.game.slug);
  const body = shown.el.querySelector(".modal-body");
  if (!body || !shown.el.isConnected) return;
  const line = document.createElement("p");
  line.className = "muted verify-result";
  line.textContent = repairedMessage(result, end);
  body.append(line);
}

async function uninstall(p: Page): Promise<void> {
  const yes = await confirmDialog(
    "Uninstall " + p.game.title + "?",
    "This permanently deletes the downloaded game files from your disk.",
    { confirmLabel: "Uninstall", danger: true },
  );
  if (!yes) return;
  store.uninstall(p.game.slug).catch((err) => showMessage("Uninstall failed", errorText(err)));
}

async function switchPlatform(p: Page, platform: string): Promise<void> {
  leaveView();
  const gen = currentGeneration();
  const games = await p.opts.selectPlatform(platform);
  if (!isCurrentGeneration(gen)) return;
  const game = games.find((g) => g.slug === p.game.slug) ?? p.game;
  keepFocus(p.ma, () => renderGameDetail(p.ma, game, games, p.account, p.opts, p.origin));
}

// The strip keeps its nodes across drawings: its listeners are bound once.
function bindShots(p: Page): void {
  const strip = p.ma.querySelector<HTMLElement>(".media-strip");
  const thumbOf = (e: Event) =>
    e.target instanceof Element ? e.target.closest<HTMLImageElement>(".media-thumb") : null;
  strip?.addEventListener("click", (e) => {
    const thumb = thumbOf(e);
    if (thumb) openLightbox(thumb.src, thumb.alt);
  });
  strip?.addEventListener("keydown", (e) => {
    const thumb = thumbOf(e);
    if (!thumb || e.target !== thumb || (e.key !== "Enter" && e.key !== " ")) return;
    e.preventDefault();
    openLightbox(thumb.src, thumb.alt);
  });
}

function bind(p: Page, redraw: () => void, d: Drawing): void {
  const ma = p.ma;
  const g = p.game;
  // Controls kept by the patch are bound again: their handler is replaced, not added.
  const on = (sel: string, handler: (el: HTMLElement) => void) =>
    ma.querySelectorAll<HTMLElement>(sel).forEach((el) => listenLatest(el, "click", () => handler(el)));
  // Install actions: a double-click's second click may land on one drawn by its first.
  const act = (sel: string, role: string, handler: () => void) =>
    ma.querySelectorAll<HTMLElement>(sel).forEach((el) => onAction(el, el.id + ":" + g.slug, role, handler));

  on("#detail-back", () => navigateTo(p.origin));
  act("#detail-primary-btn, #detail-primary-bar-btn", d.primary.kind, () => runPrimary(p, d.primary.kind));
  act("#detail-update-btn", "update", () => store.enqueue(g.slug));
  on("#detail-upgrade-update-btn, #detail-pending-upgrade-btn, #whatsnew-upgrade-btn", () =>
    openUpgradePage(p.account),
  );
  on("#detail-notes-btn", () =>
    openModal(
      g.title + " — v" + g.version + " patch notes",
      html`<div class="changelog-text">${g.patchNotes ?? ""}</div>`,
    ),
  );
  on(".store-link", (el) => {
    if (el.dataset.url) openUrl(el.dataset.url).catch(() => {});
  });
  on(".pp-btn", (el) => {
    const id = el.dataset.plat;
    if (!id || (el as HTMLButtonElement).disabled || id === store.getPlatform()) return;
    void switchPlatform(p, id);
  });
  on("#open-folder-btn", () => revealFolder(g.slug));
  on("#install-target-btn", () => void changeLocation(p));
  on("#locate-btn", () => void locate(p));
  on("#verify-btn", () => void verify(p));
  on("#uninstall-btn", () => void uninstall(p));
  act("#detail-pause-btn", "pause", () => store.pause(g.slug));
  act("#detail-cancel-btn", "cancel", () => store.cancel(g.slug));
  const arch = ma.querySelector<HTMLSelectElement>("#arch-select");
  if (arch) {
    listenLatest(arch, "change", () => {
      store.setLaunchExe(g.slug, arch.value).catch((err) => showMessage("Couldn't set version", errorText(err)));
    });
  }
  bindReviewsSection(ma, g, store.reviewsOf(g.slug), p.filter, redraw, d.installed);
  on(".rev-retry", () => loadReviews(p, redraw));
}

/** Reads the game's reviews; a failure is said in their section, with a way to try again. */
function loadReviews(p: Page, redraw: () => void): void {
  const gen = currentGeneration();
  const failed = p.reviewsFailure;
  p.reviewsFailure = undefined;
  if (failed !== undefined) redraw();
  // The answer reaches the page through the store's change notification.
  store.loadReviews(p.game.slug).catch((err) => {
    if (!isCurrentGeneration(gen)) return;
    p.reviewsFailure = errorText(err);
    redraw();
  });
}

function draw(p: Page, redraw: () => void): void {
  const d = workOut(p);
  // The store owns the reviews: a review saved from any road shows here at once.
  const reviews = store.reviewsOf(p.game.slug);
  const markup = html`<div class="detail-view view-enter">${heroHtml(p.game, d)}<div class="detail-body">${aboutHtml(p.game)}${historyHtml(p.game, d)}</div>${reviewsSectionHtml(reviews, p.game, p.filter, d.installed, p.reviewsFailure)}${installBarHtml(p, d)}</div>`;
  patchMarkup(p.ma, markup);
  heroBackground(p.ma.querySelector<HTMLElement>(".detail-hero")!, p.game);
  bind(p, redraw, d);
}

export function renderGameDetail(
  ma: HTMLElement,
  game: Game,
  games: Game[],
  account: Me,
  opts: ViewOptions,
  origin = "home",
): void {
  const p: Page = {
    ma,
    game,
    games,
    account,
    opts,
    origin: origin || "home",
    targets: [],
    filter: newReviewFilter(),
  };
  const gen = currentGeneration();
  // Answers and changes draw the page anew under the member's focus and scroll place,
  // once no press or open menu is under way.
  const redraw = () => whenReleased(() => isCurrentGeneration(gen) && keepFocus(ma, () => draw(p, redraw)));
  // The install bar's progress repaints in place; nothing else changes.
  followStore(ma, {
    redraw: () => draw(p, redraw),
    progressOf: (slug) => slug === game.slug,
  });
  // The first drawing shares no node with the view before it.
  ma.replaceChildren();
  draw(p, redraw);
  continueShots(p);
  bindShots(p);
  ma.scrollTop = 0;

  const status = store.get(game.slug).status;
  if (status === "installed" || status === "update-available") {
    launchTargets(game.slug, store.getPlatform())
      .then((targets) => {
        p.targets = targets;
        if (isCurrentGeneration(gen) && targets.length >= 2) redraw();
      })
      .catch(() => {});
  }
  loadReviews(p, redraw);
}
