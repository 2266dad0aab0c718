import { describe, expect, it } from "vitest";

import { MANIFEST_VERSION, validateManifest } from "./manifest";

type Json = Record<string, unknown>;

const option = (id: string, extra: Json = {}) => ({ id, label: id.toUpperCase(), ...extra });

function manifest(character: Json = {}, top: Json = {}): Json {
  return {
    manifestVersion: 1,
    gameSlug: "moth",
    assets: { archive: "images.rpa", prefix: "images/sprites" },
    characters: [
      {
        id: "wren",
        name: "Wren",
        kind: "composite",
        axes: [{ id: "outfit", label: "Outfit", type: "single", options: [option("coat")] }],
        expressions: [{ id: "calm", label: "Calm" }],
        ...character,
      },
    ],
    ...top,
  };
}

const withOption = (extra: Json) =>
  manifest({ axes: [{ id: "outfit", label: "Outfit", type: "single", options: [extra] }] });
const withAxis = (extra: Json) =>
  manifest({ axes: [{ id: "outfit", label: "Outfit", type: "single", options: [], ...extra }] });
const withExpression = (extra: Json) => manifest({ expressions: [extra] });

const O = "characters[0].axes[0].options[0]";

describe("validateManifest", () => {
  it("answers the very object when it is valid, unknown keys kept", () => {
    const m = manifest({ extra: { anything: true } }, { note: "x" });
    (m.assets as Json).archive = null;
    const result = validateManifest(m);
    expect(result).toEqual({ ok: true, manifest: m });
    expect(result.ok && result.manifest).toBe(m);
    expect(MANIFEST_VERSION).toBe(1);
  });

  it.each<[string, unknown, string[]]>([
    ["a list", [], ["manifest must be an object"]],
    ["a text", "{}", ["manifest must be an object"]],
    ["null", null, ["manifest must be an object"]],
    ["version as text", manifest({}, { manifestVersion: "1" }), ["unsupported manifest version (expected 1)"]],
    [
      "every top-level key wrong, in order",
      { manifestVersion: 2, gameSlug: "", assets: [], characters: {} },
      [
        "gameSlug must be a non-empty string",
        "unsupported manifest version (expected 1)",
        "assets must be an object",
        "characters must be a non-empty array",
      ],
    ],
    [
      "assets without archive, empty prefix",
      manifest({}, { assets: { prefix: "" } }),
      ["assets.archive must be a string or null", "assets.prefix must be a non-empty string"],
    ],
    ["no characters", manifest({}, { characters: [] }), ["characters must be a non-empty array"]],
    [
      "a character that is no object, then a repeated id",
      manifest({}, {
        characters: [
          7,
          { id: "a", name: "A", kind: "live2d", axes: [], expressions: [] },
          { id: "a", name: "", kind: "png", variant: null, axes: {}, expressions: null },
        ],
      }),
      [
        "characters[0] must be an object",
        'characters[2] duplicate character id "a"',
        "characters[2].name must be a non-empty string",
        'characters[2].kind must be "live2d" or "composite"',
        "characters[2].variant must be a string",
        "characters[2].axes must be an array",
        "characters[2].expressions must be an array",
      ],
    ],
    [
      "a character without id is still tested in full",
      manifest({ id: 3, idleMotion: 1, defaultExpression: false }),
      [
        "characters[0].id must be a non-empty string",
        "characters[0].idleMotion must be a string",
        "characters[0].defaultExpression must be a string",
      ],
    ],
    [
      "an axis default that names no option comes before its options' messages",
      withAxis({ defaultOption: "x", options: [option("a", { label: "" })] }),
      [
        'characters[0].axes[0].defaultOption "x" is not one of this axis\'s options',
        `${O}.label must be a non-empty string`,
      ],
    ],
    [
      "axis fields, options not a list",
      withAxis({ id: "", label: null, type: "one", optional: "yes", defaultOption: 3, options: null }),
      [
        "characters[0].axes[0].id must be a non-empty string",
        "characters[0].axes[0].label must be a non-empty string",
        'characters[0].axes[0].type must be "single" or "multi"',
        "characters[0].axes[0].optional must be a boolean",
        "characters[0].axes[0].defaultOption must be a string",
        "characters[0].axes[0].options must be an array",
      ],
    ],
    [
      "repeated axis and option ids",
      manifest({
        axes: [
          { id: "o", label: "O", type: "multi", options: [option("a"), option("a"), "x"] },
          { id: "o", label: "O", type: "single", options: [] },
        ],
      }),
      [
        'characters[0].axes[0].options[1] duplicate option id "a"',
        "characters[0].axes[0].options[2] must be an object",
        'characters[0].axes[1] duplicate axis id "o"',
      ],
    ],
    ["an option without id is tested no further", withOption({ label: "", params: 1, image: 2 }), [
      `${O}.id must be a non-empty string`,
    ]],
    ["params beside image", withOption(option("a", { params: {}, image: "a.png" })), [
      `${O} sets both params and image; an option is one or the other`,
    ]],
    ["params null beside image", withOption(option("a", { params: null, image: "a.png" })), [
      `${O} sets both params and image; an option is one or the other`,
      `${O}.params must be an object`,
    ]],
    [
      "option fields of the wrong kind",
      withOption(option("a", { model: 1, image: [], spoiler: "1", hidden: 0, paramsEdited: null })),
      [
        `${O}.model must be a string`,
        `${O}.image must be a string`,
        `${O}.spoiler must be a boolean`,
        `${O}.hidden must be a boolean`,
        `${O}.paramsEdited must be a boolean`,
      ],
    ],
    [
      "one message per parameter that is not a number",
      withOption(option("a", { params: { ParamAngleX: "3", ParamAngleY: 2, ParamEyeLOpen: null } })),
      [`${O}.params.ParamAngleX must be a number`, `${O}.params.ParamEyeLOpen must be a number`],
    ],
    [
      "expressions",
      manifest({
        expressions: [
          { id: "a", label: "A", file: 1, image: 2, spoiler: "no", hidden: 1 },
          { id: "a", label: "" },
          { label: 5, file: 5 },
          null,
        ],
      }),
      [
        "characters[0].expressions[0].file must be a string",
        "characters[0].expressions[0].image must be a string",
        "characters[0].expressions[0].spoiler must be a boolean",
        "characters[0].expressions[0].hidden must be a boolean",
        'characters[0].expressions[1] duplicate expression id "a"',
        "characters[0].expressions[1].label must be a non-empty string",
        "characters[0].expressions[2].id must be a non-empty string",
        "characters[0].expressions[3] must be an object",
      ],
    ],
    [
      "an id counts as seen even when its element has other errors",
      manifest({
        expressions: [{ id: "a", label: "" }, { id: "a", label: "A" }],
      }),
      [
        "characters[0].expressions[0].label must be a non-empty string",
        'characters[0].expressions[1] duplicate expression id "a"',
      ],
    ],
  ])("%s", (_, value, errors) => {
    expect(validateManifest(value)).toEqual({ ok: false, errors });
  });

  it("accepts archive null and optional fields of the right kinds", () => {
    const m = withExpression({ id: "e", label: "E", file: "e.exp3.json", spoiler: true, hidden: false });
    (m.assets as Json).archive = null;
    expect(validateManifest(m).ok).toBe(true);
  });
});
