// What the stage shows for a character, a selection and an expression: the
// image layers of a composite, or the model and parameter values of a Live2D
// character. Pure functions of the manifest data.

import { spriteUrl } from "../bridge";
import { html, type Markup } from "../util/html";
import type {
  Composition,
  Concealed,
  Selection,
  SpriteAxis,
  SpriteCharacter,
  SpriteOption,
} from "./types";

const nothingConcealed: Concealed = () => false;

const optionIds = (axis: SpriteAxis) => new Set(axis.options.map((o) => o.id));

/**
 * Composite axes that need no control: another axis holds all their option
 * ids and has more options or stands earlier.
 */
export function supersededAxes(character: SpriteCharacter): Set<string> {
  const superseded = new Set<string>();
  if (character.kind !== "composite") return superseded;
  const axes = character.axes;
  axes.forEach((axis, i) => {
    if (axis.options.length === 0) return;
    const by = axes.some((other, j) => {
      if (other.id === axis.id) return false;
      const ids = optionIds(other);
      if (!axis.options.every((o) => ids.has(o.id))) return false;
      return other.options.length > axis.options.length || j < i;
    });
    if (by) superseded.add(axis.id);
  });
  return superseded;
}

/** Axes with options that all name expressions of the character. */
export function expressionAxes(character: SpriteCharacter): Set<string> {
  const expressions = new Set(character.expressions.map((e) => e.id));
  const axes = new Set<string>();
  for (const axis of character.axes)
    if (axis.options.length > 0 && axis.options.every((o) => expressions.has(o.id)))
      axes.add(axis.id);
  return axes;
}

export function defaultSelection(
  character: SpriteCharacter,
  concealed: Concealed = nothingConcealed,
): Selection {
  const skip = supersededAxes(character);
  const selection: Selection = {};
  for (const axis of character.axes) {
    if (skip.has(axis.id)) continue;
    if (axis.type === "multi") {
      selection[axis.id] = [];
      continue;
    }
    const preferred = axis.options.find((o) => o.id === axis.defaultOption);
    if (preferred && !concealed(preferred)) selection[axis.id] = preferred.id;
    else if (axis.optional) selection[axis.id] = "";
    else selection[axis.id] = axis.options.find((o) => !concealed(o))?.id ?? "";
  }
  return selection;
}

export function defaultExpressionId(
  character: SpriteCharacter,
  concealed: Concealed = nothingConcealed,
): string | null {
  const offered = (id: string | undefined) =>
    character.expressions.find((e) => e.id === id && !concealed(e))?.id ?? null;
  const chosen = offered(character.defaultExpression);
  if (chosen !== null) return chosen;
  const guides = expressionAxes(character);
  const axis = character.axes.find((a) => guides.has(a.id));
  if (axis) {
    const fromAxis = offered(axis.defaultOption);
    if (fromAxis !== null) return fromAxis;
    if (axis.optional && axis.defaultOption === undefined) return null;
  }
  return character.expressions.find((e) => !concealed(e))?.id ?? null;
}

/** Every option id chosen anywhere in the selection. */
export function selectedIds(selection: Selection): Set<string> {
  const ids = new Set<string>();
  for (const entry of Object.values(selection)) {
    if (Array.isArray(entry)) entry.forEach((id) => ids.add(id));
    else if (entry) ids.add(entry);
  }
  return ids;
}

/** A composite axis draws every option chosen anywhere; a Live2D axis its own entry. */
export function chosenOptions(
  character: SpriteCharacter,
  axis: SpriteAxis,
  selection: Selection,
): SpriteOption[] {
  if (character.kind === "composite") {
    const ids = selectedIds(selection);
    return axis.options.filter((o) => ids.has(o.id));
  }
  const entry = selection[axis.id];
  const ids = Array.isArray(entry) ? entry : entry ? [entry] : [];
  return ids.flatMap((id) => axis.options.find((o) => o.id === id) ?? []);
}

export function composeSprite(
  character: SpriteCharacter,
  selection: Selection,
  expressionId: string | null,
): Composition {
  const composition: Composition = { params: {}, layers: [], model: null };
  const expression = character.expressions.find((e) => e.id === expressionId);
  let expressionAxis: SpriteAxis | undefined;
  if (expression?.image) {
    expressionAxis = character.axes.find((a) => a.options.some((o) => o.id === expression.id));
    if (!expressionAxis) composition.layers.push(expression.image);
  }
  for (const axis of character.axes) {
    if (axis === expressionAxis) {
      composition.layers.push(expression!.image!);
      continue;
    }
    for (const option of chosenOptions(character, axis, selection)) {
      if (option.model) composition.model = option.model;
      if (option.image) composition.layers.push(option.image);
      Object.assign(composition.params, option.params);
    }
  }
  if (character.kind === "live2d" && composition.model === null)
    composition.model =
      character.axes.flatMap((a) => a.options).find((o) => o.model)?.model ?? null;
  return composition;
}

/** The stacked figure of a composite character, later layers on top. */
export function compositeHtml(slug: string, prefix: string, composition: Composition): Markup {
  return html`<div class="sprite-figure">${composition.layers.map(
    (layer) =>
      html`<img class="sprite-layer" draggable="false" alt="" src="${spriteUrl(slug, prefix, layer)}">`,
  )}</div>`;
}
