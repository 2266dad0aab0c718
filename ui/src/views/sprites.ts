// The Sprites view: one installed game's characters, posed from their options
// and expressions, on a stage that zooms and pans. Composite characters are
// stacks of image layers; Live2D characters are drawn by the Live2D loader,
// loaded the first time one is shown.

import { spriteUrl } from "../bridge";
import { hideSpoilers, setSpriteGameSlug } from "../settings";
import {
  composeSprite,
  compositeHtml,
  defaultExpressionId,
  defaultSelection,
  expressionAxes,
  supersededAxes,
} from "../sprites/compose";
import type {
  Concealed,
  Selection,
  SpriteAxis,
  SpriteCharacter,
  SpriteManifest,
} from "../sprites/types";
import type { Game } from "../types";
import { listenWhileShown, timeoutWhileShown } from "../util/dom";
import { keepFocus } from "../util/focus";
import { html, setMarkup, type Markup } from "../util/html";
import { leaveView, markActiveNav, navigateTo, onLeave } from "../util/nav";

type Loader = typeof import("../live2d/live2d-loader");
type Handle = import("../live2d/model-handle").ModelHandle;

const ZOOM_MIN = 40;
const ZOOM_MAX = 400;
const clampZoom = (z: number) => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, z));

const concealed: Concealed = (item) => item.hidden === true || (item.spoiler === true && hideSpoilers());

interface ViewState {
  ma: HTMLElement;
  manifest: SpriteManifest;
  character: SpriteCharacter;
  selection: Selection;
  expression: string | null;
  revealed: Set<string>;
  filter: string;
  zoom: number;
  panX: number;
  panY: number;
  model: { path: string; handle: Handle } | null;
  layerTicket: number;
  stageTicket: number;
  left: boolean;
}

// ---- Markup ---------------------------------------------------------------------

function cover(game: Game | undefined): Markup {
  return game?.cover
    ? html`<img class="gp-cover" src="${game.cover}" alt="">`
    : html`<span class="gp-cover gp-cover-blank"></span>`;
}

function gameBar(games: Game[], slug: string): Markup {
  return html`<div class="sprite-gamebar">${gameBarContent(games, slug)}</div>`;
}

function gameBarContent(games: Game[], slug: string): Markup {
  const shown = games.find((g) => g.slug === slug);
  const title = shown?.title ?? "Sprites";
  if (games.length < 2) {
    return html`<div class="gp-btn gp-static">${cover(shown)}<span class="gp-title">${title}</span></div>`;
  }
  const items = games.map(
    (g) =>
      html`<button class="gp-item" role="option" data-game="${g.slug}" aria-selected="${g.slug === slug ? "true" : "false"}">${cover(g)}<span class="gp-title">${g.title}</span>${g.slug === slug ? html`<span class="gp-tick" aria-hidden="true">✓</span>` : ""}</button>`,
  );
  return html`<button class="gp-btn" id="sprite-game" aria-haspopup="listbox" aria-expanded="false">${cover(shown)}<span class="gp-title">${title}</span><span class="gp-caret">▾</span></button><div class="gp-menu" id="sprite-game-menu" role="listbox" aria-label="Game" hidden>${items}</div>`;
}

const tabHeader = html`<div class="tab-header"><h1>Sprites</h1><p class="tab-sub">Browse your characters — every pose, outfit, hairstyle and expression.</p></div>`;

function emptyState(games: Game[], slug: string): Markup {
  return html`<div class="tab-view view-enter">${tabHeader}${gameBar(games, slug)}<div class="sprite-empty"><p class="sprite-empty-lead">Nothing to show yet.</p><p class="muted">Sprites are read from the games on your machine, and not every game has a sprite set. Install a game from <b>Browse all</b> and its cast appears here once one is published for it.</p></div></div>`;
}

function castList(s: ViewState): Markup {
  return html`${s.manifest.characters.map(
    (c) =>
      html`<button class="cast-row" data-char="${c.id}" aria-pressed="${c.id === s.character.id ? "true" : "false"}"><span class="cast-face">${Array.from(c.name)[0] ?? ""}</span><span class="cast-meta"><span class="cast-name">${c.name}</span>${c.variant ? html`<span class="cast-sub">${c.variant}</span>` : ""}</span><span class="cast-kind">${c.kind === "live2d" ? "L2D" : "PNG"}</span></button>`,
  )}`;
}

const transform = (s: ViewState) => `transform:translate(${s.panX}px, ${s.panY}px) scale(${s.zoom / 100})`;

function stageArt(s: ViewState): Markup {
  if (s.character.kind === "live2d") {
    return html`<div class="sprite-stage-art"><canvas class="sprite-canvas" id="l2d-canvas"></canvas><div class="sprite-l2d-status" id="l2d-status">Loading ${s.character.name}…</div></div>`;
  }
  const composition = composeSprite(s.character, s.selection, s.expression);
  return html`<div class="sprite-stage-art" style="${transform(s)}">${compositeHtml(s.manifest.gameSlug, s.manifest.assets.prefix, composition)}</div>`;
}

const entryIds = (entry: Selection[string] | undefined) =>
  Array.isArray(entry) ? entry : entry ? [entry] : [];

function chips(s: ViewState): Markup {
  const axisChips = s.character.axes.flatMap((axis) => {
    const chosen = entryIds(s.selection[axis.id]).flatMap(
      (id) => axis.options.find((o) => o.id === id) ?? [],
    );
    if (chosen.length === 0) return [];
    return [html`<span class="combo-chip"><i>${axis.label}</i>${chosen.map((o) => o.label).join(" + ")}</span>`];
  });
  const expression = s.character.expressions.find((e) => e.id === s.expression);
  return html`${axisChips}${expression ? html`<span class="combo-chip"><i>Expression</i>${expression.label}</span>` : ""}`;
}

const isChosen = (s: ViewState, axis: SpriteAxis, id: string) =>
  entryIds(s.selection[axis.id]).includes(id);
const isRevealed = (s: ViewState, id: string) => s.revealed.has(`${s.character.id}:${id}`);

function axisBlock(s: ViewState, axis: SpriteAxis): Markup {
  const visible = axis.options.filter((o) => !concealed(o));
  if (visible.length === 0) {
    const hidden = axis.options.filter((o) => o.hidden === true).length;
    const text =
      hidden > 0
        ? `${hidden} option${hidden === 1 ? "" : "s"} imported, all hidden — open Edit to show them.`
        : `Not defined for ${s.character.name}.`;
    return html`<div class="axis"><div class="axis-head"><h3>${axis.label}</h3></div><p class="axis-empty">${text}</p></div>`;
  }
  const none = axis.optional
    ? html`<button class="opt opt-none" data-axis="${axis.id}" data-opt="" aria-pressed="${entryIds(s.selection[axis.id]).length === 0 ? "true" : "false"}"><span class="opt-name">None</span></button>`
    : "";
  const buttons = visible.map((o) => {
    const masked = o.spoiler === true && !isRevealed(s, o.id);
    return html`<button class="opt${masked ? " spoiler" : ""}" data-axis="${axis.id}" data-opt="${o.id}" aria-pressed="${isChosen(s, axis, o.id) ? "true" : "false"}"><span class="opt-name">${o.label}</span></button>`;
  });
  return html`<div class="axis"><div class="axis-head"><h3>${axis.label}</h3><span class="count">${visible.length}</span></div><div class="opts">${none}${buttons}</div></div>`;
}

function expressionBlock(s: ViewState): Markup {
  const all = s.character.expressions;
  const notHidden = all.filter((e) => e.hidden !== true);
  if (notHidden.length === 0) {
    if (all.length === 0) return html``;
    return html`<div class="axis"><div class="axis-head"><h3>Expression</h3><span class="count">0/${all.length}</span></div><p class="axis-empty">${all.length} expressions imported, all hidden — open Edit to show them.</p></div>`;
  }
  const filter = s.filter.toLowerCase();
  const listed = all.filter((e) => !concealed(e) && e.id.toLowerCase().includes(filter));
  const buttons = listed.map((e) => {
    const masked = e.spoiler === true && !isRevealed(s, e.id);
    return html`<button class="exp${masked ? " spoiler" : ""}" data-exp="${e.id}" aria-pressed="${e.id === s.expression ? "true" : "false"}"><span class="exp-name">${e.label}</span></button>`;
  });
  return html`<div class="axis"><div class="axis-head"><h3>Expression</h3><span class="count">${listed.length}/${notHidden.length}</span></div><input class="search" id="sprite-filter" placeholder="Filter expressions…" value="${s.filter}"><div class="exp-grid">${buttons}</div></div>`;
}

function panelContent(s: ViewState): Markup {
  const skip = supersededAxes(s.character);
  const guides = expressionAxes(s.character);
  const axes = s.character.axes.filter((a) => !skip.has(a.id) && !guides.has(a.id));
  return html`${axes.map((a) => axisBlock(s, a))}${expressionBlock(s)}`;
}

function layout(s: ViewState, games: Game[], slug: string): Markup {
  const kind = s.character.kind === "live2d" ? "Live2D" : "Composite";
  return html`<div class="sprite-view view-enter"><nav class="sprite-cast">${gameBar(games, slug)}<div class="cast-label">Cast</div><div class="cast-list">${castList(s)}</div></nav><div class="sprite-stage">${stageArt(s)}<div class="sprite-combo">${chips(s)}</div><div class="sprite-tools"><button class="tool" data-zoom="-20" aria-label="Zoom out">−</button><button class="tool wide" data-zoom="reset" id="sprite-zoom">${s.zoom}%</button><button class="tool" data-zoom="20" aria-label="Zoom in">+</button></div></div><aside class="sprite-panel"><div class="panel-head"><h2>${s.character.name}</h2><span class="kind">${kind}</span></div><div class="panel-scroll">${panelContent(s)}</div></aside></div>`;
}

// ---- Behaviour --------------------------------------------------------------------

let loader: Promise<Loader> | null = null;
const loadLoader = () => (loader ??= import("../live2d/live2d-loader").catch((err) => {
  loader = null;
  throw err;
}));

function destroyModel(s: ViewState): void {
  s.model?.handle.destroy();
  s.model = null;
}

function applyTransform(s: ViewState): void {
  const art = s.ma.querySelector<HTMLElement>(".sprite-stage-art");
  if (art && s.character.kind === "composite") art.setAttribute("style", transform(s));
}

function applyZoom(s: ViewState): void {
  const label = s.ma.querySelector("#sprite-zoom");
  if (label) label.textContent = `${s.zoom}%`;
  if (s.character.kind === "live2d") s.model?.handle.setZoom(s.zoom / 100);
  else applyTransform(s);
}

async function swapLayers(s: ViewState): Promise<void> {
  const figure = s.ma.querySelector<HTMLElement>(".sprite-stage-art .sprite-figure");
  if (!figure) return;
  const { gameSlug, assets } = s.manifest;
  const urls = composeSprite(s.character, s.selection, s.expression).layers.map((l) =>
    spriteUrl(gameSlug, assets.prefix, l),
  );
  const ticket = ++s.layerTicket;
  const existing = Array.from(figure.querySelectorAll<HTMLImageElement>("img"));
  const images = urls.map((url) => {
    const found = existing.find((img) => img.getAttribute("src") === url);
    if (found) return found;
    const img = document.createElement("img");
    img.className = "sprite-layer";
    img.alt = "";
    img.draggable = false;
    img.src = url;
    return img;
  });
  await Promise.all(images.map((img) => img.decode().catch(() => undefined)));
  if (ticket !== s.layerTicket || s.left) return;
  figure.replaceChildren(...images);
  applyTransform(s);
}

function status(s: ViewState, text: string | null): void {
  const line = s.ma.querySelector<HTMLElement>("#l2d-status");
  if (!line) return;
  line.hidden = text === null;
  if (text !== null) line.textContent = text;
}

async function updateLive2d(s: ViewState): Promise<void> {
  const ticket = ++s.stageTicket;
  const stale = () => ticket !== s.stageTicket || s.left;
  const canvas = s.ma.querySelector<HTMLCanvasElement>("#l2d-canvas");
  if (!canvas) return;
  const character = s.character;
  const composition = composeSprite(character, s.selection, s.expression);
  if (!composition.model) {
    status(s, `${character.name} has no model file in the manifest.`);
    return;
  }
  const { gameSlug, assets } = s.manifest;
  try {
    const kit = await loadLoader();
    if (stale()) return;
    if (!s.model || s.model.path !== composition.model || s.model.handle.canvas !== canvas) {
      destroyModel(s);
      const { handle } = await kit.loadModel(
        gameSlug,
        assets.prefix,
        composition.model,
        canvas,
        character.idleMotion,
      );
      if (stale()) {
        handle.destroy();
        return;
      }
      s.model = { path: composition.model, handle };
      handle.setZoom(s.zoom / 100);
    }
    const handle = s.model.handle;
    let values = { ...composition.params };
    const file = character.expressions.find((e) => e.id === s.expression)?.file;
    if (file) {
      try {
        const entries = await kit.loadExpression(gameSlug, assets.prefix, file);
        if (stale()) return;
        values = kit.applyExpression(values, entries, handle.parameterRanges());
      } catch {
        // An unreadable expression leaves the option values as they are.
      }
    }
    handle.setParams(values);
    handle.start();
    status(s, null);
    timeoutWhileShown(() => {
      if (s.model?.handle === handle && handle.error) status(s, `Render error: ${handle.error}`);
    }, 300);
  } catch (err) {
    if (!stale()) status(s, `Couldn't load ${character.name}: ${String(err)}`);
  }
}

function refreshStage(s: ViewState): void {
  const combo = s.ma.querySelector(".sprite-combo");
  if (combo) setMarkup(combo, chips(s));
  if (s.character.kind === "live2d") void updateLive2d(s);
  else void swapLayers(s);
}

function refreshPanel(s: ViewState): void {
  const scroll = s.ma.querySelector<HTMLElement>(".panel-scroll");
  if (scroll) {
    keepFocus(scroll, () => setMarkup(scroll, panelContent(s)));
  }
  refreshStage(s);
}

function choose(s: ViewState, axisId: string, optionId: string, masked: boolean): void {
  const axis = s.character.axes.find((a) => a.id === axisId);
  if (!axis) return;
  if (masked) {
    s.revealed.add(`${s.character.id}:${optionId}`);
  } else if (axis.type === "multi") {
    const list = entryIds(s.selection[axis.id]);
    s.selection[axis.id] =
      optionId === ""
        ? []
        : list.includes(optionId)
          ? list.filter((id) => id !== optionId)
          : [...list, optionId];
  } else {
    if ((s.selection[axis.id] ?? "") === optionId) return;
    s.selection[axis.id] = optionId;
  }
  refreshPanel(s);
}

function chooseExpression(s: ViewState, id: string, masked: boolean): void {
  if (masked) s.revealed.add(`${s.character.id}:${id}`);
  else if (id === s.expression) return;
  else s.expression = id;
  refreshPanel(s);
}

function setCharacter(s: ViewState, character: SpriteCharacter): void {
  s.character = character;
  s.selection = defaultSelection(character, concealed);
  s.expression = defaultExpressionId(character, concealed);
  s.filter = "";
}

function bindStage(s: ViewState): void {
  const stage = s.ma.querySelector<HTMLElement>(".sprite-stage");
  if (!stage) return;
  let dragging: number | null = null;
  let last = { x: 0, y: 0 };
  listenWhileShown(stage, "pointerdown", (e) => {
    const p = e as PointerEvent;
    if (p.button !== 0 || (p.target as Element).closest(".sprite-tools")) return;
    dragging = p.pointerId;
    last = { x: p.clientX, y: p.clientY };
    stage.setPointerCapture?.(p.pointerId);
    stage.classList.add("is-dragging");
  });
  listenWhileShown(stage, "pointermove", (e) => {
    const p = e as PointerEvent;
    if (dragging !== p.pointerId) return;
    const dx = p.clientX - last.x;
    const dy = p.clientY - last.y;
    last = { x: p.clientX, y: p.clientY };
    if (s.character.kind === "live2d") {
      const box = stage.getBoundingClientRect();
      s.model?.handle.panBy((dx / box.width) * 2, (-dy / box.height) * 2);
    } else {
      s.panX += dx;
      s.panY += dy;
      applyTransform(s);
    }
  });
  const end = (e: Event) => {
    const p = e as PointerEvent;
    if (dragging !== p.pointerId) return;
    dragging = null;
    if (stage.hasPointerCapture?.(p.pointerId)) stage.releasePointerCapture(p.pointerId);
    stage.classList.remove("is-dragging");
  };
  listenWhileShown(stage, "pointerup", end);
  listenWhileShown(stage, "pointercancel", end);
  listenWhileShown(
    stage,
    "wheel",
    (e) => {
      e.preventDefault();
      s.zoom = clampZoom(s.zoom + ((e as WheelEvent).deltaY < 0 ? 10 : -10));
      applyZoom(s);
    },
    { passive: false },
  );
}

function drawLayout(s: ViewState, games: Game[], slug: string): void {
  setMarkup(s.ma, layout(s, games, slug));
  bindStage(s);
  if (s.character.kind === "live2d") void updateLive2d(s);
}

function bindPicker(ma: HTMLElement): void {
  const close = () => {
    const menu = ma.querySelector<HTMLElement>("#sprite-game-menu");
    if (!menu || menu.hidden) return;
    menu.hidden = true;
    ma.querySelector("#sprite-game")?.setAttribute("aria-expanded", "false");
  };
  listenWhileShown(ma, "click", (e) => {
    const target = e.target as Element;
    const item = target.closest<HTMLElement>(".gp-item");
    if (item) {
      close();
      setSpriteGameSlug(item.dataset.game ?? "");
      navigateTo("sprites");
      return;
    }
    if (target.closest("#sprite-game")) {
      const menu = ma.querySelector<HTMLElement>("#sprite-game-menu");
      if (!menu) return;
      menu.hidden = !menu.hidden;
      ma.querySelector("#sprite-game")?.setAttribute("aria-expanded", menu.hidden ? "false" : "true");
      return;
    }
    close();
  });
  listenWhileShown(document, "keydown", (e) => {
    const key = (e as KeyboardEvent).key;
    const menu = ma.querySelector<HTMLElement>("#sprite-game-menu");
    if (!menu || menu.hidden) return;
    if (key === "Escape") {
      // The focus goes back to the button the menu hangs from, not to the page.
      const inside = menu.contains(document.activeElement);
      close();
      if (inside) ma.querySelector<HTMLElement>("#sprite-game")?.focus();
    } else if (key === "ArrowDown" || key === "ArrowUp") {
      if (!document.activeElement?.closest(".sprite-gamebar")) return;
      e.preventDefault();
      stepThroughMenu(menu, key === "ArrowDown" ? 1 : -1);
    }
  });
}

/** Moves the focus to the next or previous game of the open menu; from its button, to an end. */
function stepThroughMenu(menu: HTMLElement, step: number): void {
  const items = [...menu.querySelectorAll<HTMLElement>(".gp-item")];
  if (!items.length) return;
  const at = items.indexOf(document.activeElement as HTMLElement);
  const end = step > 0 ? 0 : items.length - 1;
  const next = at < 0 ? end : Math.min(items.length - 1, Math.max(0, at + step));
  items[next].focus();
}

function bindView(s: ViewState, games: Game[], slug: string): void {
  listenWhileShown(s.ma, "click", (e) => {
    const target = (e.target as Element).closest<HTMLElement>("[data-char],[data-axis],[data-exp],[data-zoom]");
    if (!target) return;
    const d = target.dataset;
    if (d.char !== undefined) {
      const next = s.manifest.characters.find((c) => c.id === d.char) ?? s.manifest.characters[0];
      if (next.id === s.character.id) return;
      destroyModel(s);
      setCharacter(s, next);
      keepFocus(s.ma, () => drawLayout(s, games, slug));
    } else if (d.axis !== undefined) {
      choose(s, d.axis, d.opt ?? "", target.classList.contains("spoiler"));
    } else if (d.exp !== undefined) {
      chooseExpression(s, d.exp, target.classList.contains("spoiler"));
    } else if (d.zoom === "reset") {
      s.zoom = 100;
      s.panX = 0;
      s.panY = 0;
      s.model?.handle.resetView();
      applyZoom(s);
    } else if (d.zoom !== undefined) {
      s.zoom = clampZoom(s.zoom + Number(d.zoom));
      applyZoom(s);
    }
  });
  listenWhileShown(s.ma, "input", (e) => {
    const input = e.target as HTMLInputElement;
    if (input.id !== "sprite-filter") return;
    s.filter = input.value;
    refreshPanel(s);
    const fresh = s.ma.querySelector<HTMLInputElement>("#sprite-filter");
    if (fresh) {
      fresh.focus();
      fresh.setSelectionRange(fresh.value.length, fresh.value.length);
    }
  });
}

/** The tab at once, while the lookup still asks for the games' sprites. */
export function renderSpritesLoading(ma: HTMLElement): void {
  leaveView();
  markActiveNav("sprites");
  ma.scrollTop = 0;
  setMarkup(
    ma,
    html`<div class="tab-view view-enter">${tabHeader}${gameBar([], "")}<div class="sprite-empty"><p class="muted sprite-loading" role="status">Looking for sprites…</p></div></div>`,
  );
}

/** Redraws the game picker of the view shown, from `games` (the list the view was given). */
export function offerSpriteGames(ma: HTMLElement, games: Game[], slug: string): void {
  const bar = ma.querySelector(".sprite-gamebar");
  if (!bar) return;
  const open = ma.querySelector<HTMLElement>("#sprite-game-menu")?.hidden === false;
  keepFocus(bar as HTMLElement, () => setMarkup(bar, gameBarContent(games, slug)));
  const menu = ma.querySelector<HTMLElement>("#sprite-game-menu");
  if (open && menu) {
    menu.hidden = false;
    ma.querySelector("#sprite-game")?.setAttribute("aria-expanded", "true");
  }
}

/** Draws the view; `games` may grow afterwards (see `offerSpriteGames`). */
export function renderSpritesView(
  ma: HTMLElement,
  manifest: SpriteManifest | null,
  games: Game[],
  slug: string,
): void {
  leaveView();
  markActiveNav("sprites");
  ma.scrollTop = 0;
  if (!manifest || manifest.characters.length === 0) {
    setMarkup(ma, emptyState(games, slug));
    bindPicker(ma);
    return;
  }
  const first = manifest.characters[0];
  const s: ViewState = {
    ma,
    manifest,
    character: first,
    selection: {},
    expression: null,
    revealed: new Set(),
    filter: "",
    zoom: 100,
    panX: 0,
    panY: 0,
    model: null,
    layerTicket: 0,
    stageTicket: 0,
    left: false,
  };
  setCharacter(s, first);
  onLeave(() => {
    s.left = true;
    destroyModel(s);
  });
  drawLayout(s, games, slug);
  bindView(s, games, slug);
  bindPicker(ma);
}

