// Validation of a sprite manifest: every error found, in order, or the very
// object that was given. Loaded on demand when the Sprites tab is prepared.

import type { SpriteManifest, ValidationResult } from "./types";

export const MANIFEST_VERSION = 1;

type Obj = Record<string, unknown>;

const isObject = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const isText = (v: unknown): v is string => typeof v === "string";
const isNonEmpty = (v: unknown): v is string => isText(v) && v.length > 0;
const has = (o: Obj, key: string) => Object.prototype.hasOwnProperty.call(o, key);

/** Ids of one list seen so far; an element joins once it has a non-empty text id. */
class IdSet {
  private seen = new Set<string>();
  /** True when `id` was seen before; remembers it either way. */
  repeats(id: string): boolean {
    const seen = this.seen.has(id);
    this.seen.add(id);
    return seen;
  }
}

class Checker {
  readonly errors: string[] = [];

  fail(message: string): void {
    this.errors.push(message);
  }

  nonEmpty(o: Obj, key: string, path: string): void {
    if (!isNonEmpty(o[key])) this.fail(`${path ? path + "." : ""}${key} must be a non-empty string`);
  }

  optionalText(o: Obj, key: string, path: string): void {
    if (has(o, key) && !isText(o[key])) this.fail(`${path}.${key} must be a string`);
  }

  optionalBoolean(o: Obj, key: string, path: string): void {
    if (has(o, key) && typeof o[key] !== "boolean") this.fail(`${path}.${key} must be a boolean`);
  }

  /** The id test shared by every list element; false when the id is unusable. */
  id(o: Obj, path: string, ids: IdSet, what: string): boolean {
    if (!isNonEmpty(o.id)) {
      this.fail(`${path}.id must be a non-empty string`);
      return false;
    }
    if (ids.repeats(o.id)) this.fail(`${path} duplicate ${what} id "${o.id}"`);
    return true;
  }

  manifest(m: Obj): void {
    this.nonEmpty(m, "gameSlug", "");
    if (m.manifestVersion !== MANIFEST_VERSION)
      this.fail(`unsupported manifest version (expected ${MANIFEST_VERSION})`);
    if (!isObject(m.assets)) {
      this.fail("assets must be an object");
    } else {
      const { assets } = m;
      if (!has(assets, "archive") || (assets.archive !== null && !isText(assets.archive)))
        this.fail("assets.archive must be a string or null");
      if (!isNonEmpty(assets.prefix)) this.fail("assets.prefix must be a non-empty string");
    }
    if (!Array.isArray(m.characters) || m.characters.length === 0) {
      this.fail("characters must be a non-empty array");
      return;
    }
    const ids = new IdSet();
    m.characters.forEach((c, i) => this.character(c, `characters[${i}]`, ids));
  }

  character(c: unknown, path: string, ids: IdSet): void {
    if (!isObject(c)) return this.fail(`${path} must be an object`);
    this.id(c, path, ids, "character");
    this.nonEmpty(c, "name", path);
    if (c.kind !== "live2d" && c.kind !== "composite")
      this.fail(`${path}.kind must be "live2d" or "composite"`);
    for (const key of ["variant", "idleMotion", "defaultExpression"]) this.optionalText(c, key, path);
    if (!Array.isArray(c.axes)) {
      this.fail(`${path}.axes must be an array`);
    } else {
      const axisIds = new IdSet();
      c.axes.forEach((a, j) => this.axis(a, `${path}.axes[${j}]`, axisIds));
    }
    if (!Array.isArray(c.expressions)) {
      this.fail(`${path}.expressions must be an array`);
    } else {
      const expressionIds = new IdSet();
      c.expressions.forEach((e, j) => this.expression(e, `${path}.expressions[${j}]`, expressionIds));
    }
  }

  axis(a: unknown, path: string, ids: IdSet): void {
    if (!isObject(a)) return this.fail(`${path} must be an object`);
    this.id(a, path, ids, "axis");
    this.nonEmpty(a, "label", path);
    if (a.type !== "single" && a.type !== "multi")
      this.fail(`${path}.type must be "single" or "multi"`);
    this.optionalBoolean(a, "optional", path);
    this.optionalText(a, "defaultOption", path);
    if (!Array.isArray(a.options)) return this.fail(`${path}.options must be an array`);
    const options: unknown[] = a.options;
    const wanted = a.defaultOption;
    if (isText(wanted) && !options.some((o) => isObject(o) && o.id === wanted))
      this.fail(`${path}.defaultOption "${wanted}" is not one of this axis's options`);
    const optionIds = new IdSet();
    options.forEach((o, k) => this.option(o, `${path}.options[${k}]`, optionIds));
  }

  option(o: unknown, path: string, ids: IdSet): void {
    if (!isObject(o)) return this.fail(`${path} must be an object`);
    if (!this.id(o, path, ids, "option")) return;
    this.nonEmpty(o, "label", path);
    if (has(o, "params") && has(o, "image"))
      this.fail(`${path} sets both params and image; an option is one or the other`);
    this.optionalText(o, "model", path);
    this.optionalText(o, "image", path);
    for (const key of ["spoiler", "hidden", "paramsEdited"]) this.optionalBoolean(o, key, path);
    if (!has(o, "params")) return;
    const { params } = o;
    if (!isObject(params)) return this.fail(`${path}.params must be an object`);
    for (const [key, value] of Object.entries(params))
      if (typeof value !== "number") this.fail(`${path}.params.${key} must be a number`);
  }

  expression(e: unknown, path: string, ids: IdSet): void {
    if (!isObject(e)) return this.fail(`${path} must be an object`);
    if (!this.id(e, path, ids, "expression")) return;
    this.nonEmpty(e, "label", path);
    this.optionalText(e, "file", path);
    this.optionalText(e, "image", path);
    this.optionalBoolean(e, "spoiler", path);
    this.optionalBoolean(e, "hidden", path);
  }
}

/** Any parsed JSON value in; never throws. */
export function validateManifest(value: unknown): ValidationResult {
  if (!isObject(value)) return { ok: false, errors: ["manifest must be an object"] };
  const checker = new Checker();
  checker.manifest(value);
  if (checker.errors.length > 0) return { ok: false, errors: checker.errors };
  return { ok: true, manifest: value as unknown as SpriteManifest };
}
