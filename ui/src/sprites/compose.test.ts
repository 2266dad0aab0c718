import { afterEach, describe, expect, it } from "vitest";

import {
  composeSprite,
  compositeHtml,
  defaultExpressionId,
  defaultSelection,
  expressionAxes,
  supersededAxes,
} from "./compose";
import type {
  Concealed,
  Selection,
  SpriteAxis,
  SpriteCharacter,
  SpriteExpression,
  SpriteOption,
} from "./types";

type OptionSpec = string | SpriteOption;
const opt = (o: OptionSpec): SpriteOption => (typeof o === "string" ? { id: o, label: o } : o);

function axis(id: string, options: OptionSpec[], extra: Partial<SpriteAxis> = {}): SpriteAxis {
  return { id, label: id, type: "single", options: options.map(opt), ...extra };
}

function character(
  kind: "live2d" | "composite",
  axes: SpriteAxis[],
  expressions: Array<string | SpriteExpression> = [],
  extra: Partial<SpriteCharacter> = {},
): SpriteCharacter {
  return {
    id: "c",
    name: "C",
    kind,
    axes,
    expressions: expressions.map((e) => (typeof e === "string" ? { id: e, label: e } : e)),
    ...extra,
  };
}

/** A layer per option: "{axis}/{option}.png". */
const layered = (axisId: string, ids: string[], extra: Partial<SpriteAxis> = {}) =>
  axis(
    axisId,
    ids.map((id) => ({ id, label: id, image: `${axisId}/${id}.png` })),
    extra,
  );

const concealSpoilers: Concealed = (item) => item.hidden === true || item.spoiler === true;

describe("supersededAxes", () => {
  it.each<[string, SpriteCharacter, string[]]>([
    [
      "a strict part of another axis, wherever it stands",
      character("composite", [layered("outfit2", ["a", "b"]), layered("outfit", ["a", "b", "c"])]),
      ["outfit2"],
    ],
    [
      "of two axes with the same ids, the later",
      character("composite", [layered("x", ["a", "b"]), layered("y", ["b", "a"])]),
      ["y"],
    ],
    [
      "none on a Live2D character",
      character("live2d", [layered("x", ["a", "b"]), layered("y", ["a", "b"])]),
      [],
    ],
    [
      "an axis without options is never superseded and supersedes nothing",
      character("composite", [axis("empty", []), layered("x", ["a"]), axis("none", [])]),
      [],
    ],
    [
      "partly overlapping axes stay",
      character("composite", [layered("x", ["a", "b"]), layered("y", ["b", "c"])]),
      [],
    ],
  ])("%s", (_, c, ids) => expect([...supersededAxes(c)]).toEqual(ids));
});

describe("expressionAxes", () => {
  it("needs options that all name expressions", () => {
    const c = character(
      "composite",
      [axis("face", ["calm", "grin"]), axis("mixed", ["calm", "coat"]), axis("none", [])],
      ["calm", "grin"],
    );
    expect([...expressionAxes(c)]).toEqual(["face"]);
    expect([...expressionAxes({ ...c, expressions: [] })]).toEqual([]);
  });
});

describe("defaultSelection", () => {
  const secret: SpriteOption = { id: "s", label: "S", spoiler: true };
  const gone: SpriteOption = { id: "h", label: "H", hidden: true };
  it.each<[string, SpriteAxis, Selection[string] | undefined]>([
    ["multi starts empty, its default unused", axis("x", ["a", "b"], { type: "multi", defaultOption: "b" }), []],
    ["the default option", axis("x", ["a", "b"], { defaultOption: "b" }), "b"],
    ["optional without default: none", axis("x", ["a", "b"], { optional: true }), ""],
    ["optional with a concealed default: none", axis("x", ["a", secret], { optional: true, defaultOption: "s" }), ""],
    ["a concealed default gives the first offered", axis("x", [gone, secret, "a"], { defaultOption: "s" }), "a"],
    ["every option concealed: none", axis("x", [gone, secret]), ""],
    ["no options: none", axis("x", []), ""],
  ])("%s", (_, a, entry) => {
    expect(defaultSelection(character("composite", [a]), concealSpoilers)).toEqual({ x: entry });
  });

  it("leaves superseded axes out; nothing is concealed without a test", () => {
    const c = character("composite", [layered("outfit", ["a", "b", "c"]), layered("outfit2", ["a", "b"])]);
    expect(defaultSelection(c)).toEqual({ outfit: "a" });
    expect(defaultSelection(character("composite", [axis("x", [secret])]))).toEqual({ x: "s" });
  });
});

describe("defaultExpressionId", () => {
  const calm: SpriteExpression = { id: "calm", label: "Calm" };
  const grin: SpriteExpression = { id: "grin", label: "Grin", spoiler: true };
  const sad: SpriteExpression = { id: "sad", label: "Sad" };
  it.each<[string, SpriteAxis[], SpriteExpression[], Partial<SpriteCharacter>, string | null]>([
    ["the default expression", [], [calm, sad], { defaultExpression: "sad" }, "sad"],
    ["a concealed default passes to the first offered", [], [grin, calm], { defaultExpression: "grin" }, "calm"],
    ["a default naming nothing", [], [calm], { defaultExpression: "x" }, "calm"],
    ["the expression axis's default", [axis("face", ["calm", "sad"], { defaultOption: "sad" })], [calm, sad], {}, "sad"],
    [
      "the axis's concealed default leads to the first offered, also when optional",
      [axis("face", ["grin", "calm"], { defaultOption: "grin", optional: true })],
      [grin, calm],
      {},
      "calm",
    ],
    ["an optional axis without default: none", [axis("face", ["calm", "sad"], { optional: true })], [calm, sad], {}, null],
    [
      "the character's default comes before the expression axis",
      [axis("face", ["calm"], { optional: true })],
      [calm],
      { defaultExpression: "calm" },
      "calm",
    ],
    ["the axis test counts concealed expressions", [axis("face", ["grin"], { optional: true })], [grin, calm], {}, null],
    ["no expression axis: the first offered", [axis("outfit", ["coat"])], [grin, sad], {}, "sad"],
    ["every expression concealed", [], [grin], {}, null],
    ["no expressions", [], [], {}, null],
  ])("%s", (_, axes, expressions, extra, id) => {
    expect(defaultExpressionId(character("composite", axes, expressions, extra), concealSpoilers)).toBe(id);
  });
});

describe("composeSprite", () => {
  const outfits = [layered("outfit", ["a", "b", "c"]), layered("outfit2", ["a", "b"])];
  it.each<[string, SpriteCharacter, Selection, string | null, string[]]>([
    [
      "an id chosen on one axis draws that option on every axis, in axis order",
      character("composite", outfits),
      { outfit: "a" },
      null,
      ["outfit/a.png", "outfit2/a.png"],
    ],
    [
      "multi axes draw every chosen option in the axis's order",
      character("composite", [layered("base", ["body"]), layered("acc", ["hat", "scarf", "pin"], { type: "multi" })]),
      { base: "body", acc: ["pin", "hat"] },
      null,
      ["base/body.png", "acc/hat.png", "acc/pin.png"],
    ],
    [
      "the expression image takes the place of its axis, whatever that axis chose",
      character(
        "composite",
        [layered("body", ["b"]), layered("face", ["calm", "grin"]), layered("hair", ["h"])],
        [{ id: "calm", label: "Calm", image: "exp/calm.png" }],
      ),
      { body: "b", face: "grin", hair: "h" },
      "calm",
      ["body/b.png", "exp/calm.png", "hair/h.png"],
    ],
    [
      "an expression image matching no option is the lowest layer",
      character("composite", [layered("body", ["b"])], [{ id: "blush", label: "Blush", image: "exp/blush.png" }]),
      { body: "b" },
      "blush",
      ["exp/blush.png", "body/b.png"],
    ],
    [
      "an expression without image changes nothing",
      character("composite", [layered("face", ["calm"])], ["calm"]),
      { face: "calm" },
      "calm",
      ["face/calm.png"],
    ],
    ["nothing chosen", character("composite", outfits), { outfit: "" }, null, []],
  ])("%s", (_, c, selection, expression, layers) => {
    expect(composeSprite(c, selection, expression)).toEqual({ params: {}, layers, model: null });
  });

  const models = (...names: Array<string | undefined>) =>
    names.map((model, i) => ({ id: "m" + i, label: "M", ...(model ? { model } : {}) }));

  it.each<[string, SpriteAxis[], Selection, string | null]>([
    ["chosen options name no model: the first model of any option", [axis("pose", models(undefined, "a.model3.json", "b.model3.json"))], { pose: "m0" }, "a.model3.json"],
    [
      "two chosen models: the later axis wins",
      [axis("pose", models("a.model3.json")), axis("outfit", models(undefined, "b.model3.json"))],
      { pose: "m0", outfit: "m1" },
      "b.model3.json",
    ],
    ["ids without an option are dropped", [axis("pose", models("a.model3.json", "b.model3.json"))], { pose: ["zz", "m1"] }, "b.model3.json"],
    ["no model anywhere", [axis("pose", models(undefined))], { pose: "m0" }, null],
  ])("Live2D model: %s", (_, axes, selection, model) => {
    expect(composeSprite(character("live2d", axes), selection, null).model).toBe(model);
  });

  it("a Live2D axis reads only its own entry; later parameter values win", () => {
    const c = character("live2d", [
      axis("pose", [
        { id: "up", label: "Up", params: { ParamArmL: 1, ParamArmR: 1 } },
        { id: "down", label: "Down", params: { ParamArmL: -1 } },
      ]),
      axis("mood", [{ id: "up", label: "Up", params: { ParamMouth: 1 } }]),
      axis("tilt", [{ id: "t", label: "T", params: { ParamArmR: 0.5 } }, { id: "u", label: "U", params: { ParamArmR: 0.2 } }], {
        type: "multi",
      }),
    ]);
    expect(composeSprite(c, { pose: "up", mood: "", tilt: ["u", "t"] }, null).params).toEqual({
      ParamArmL: 1,
      ParamArmR: 0.5,
    });
  });
});

describe("compositeHtml", () => {
  const previous = (globalThis as { window?: unknown }).window;
  afterEach(() => {
    (globalThis as { window?: unknown }).window = previous;
  });

  it("stacks one escaped sprite address per layer", () => {
    (globalThis as { window?: unknown }).window = {
      __BRINDLEMOTH__: {
        convertFileSrc: (path: string, scheme: string) => `${scheme}://localhost/${encodeURIComponent(path)}`,
      },
    };
    const markup = compositeHtml("moth", "images/sprites/", { params: {}, layers: ["a.png", `q"'<.png`], model: null });
    expect(markup.text).toBe(
      '<div class="sprite-figure">' +
        '<img class="sprite-layer" draggable="false" alt="" src="sprite://localhost/moth%2Fimages%2Fsprites%2Fa.png">' +
        '<img class="sprite-layer" draggable="false" alt="" src="sprite://localhost/moth%2Fimages%2Fsprites%2Fq%22&#39;%3C.png">' +
        "</div>",
    );
  });
});
