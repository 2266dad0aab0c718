import { describe, expect, it } from "vitest";

import { filterAvailable, keyAsset } from "./available";
import type { SpriteCharacter, SpriteManifest } from "./types";

function character(id: string, kind: "live2d" | "composite", extra: Partial<SpriteCharacter> = {}) {
  return { id, name: id, kind, axes: [], expressions: [], ...extra } as SpriteCharacter;
}

const axis = (...options: Record<string, unknown>[]) => ({
  id: "a" + options.length,
  label: "A",
  type: "single" as const,
  options: options.map((o, i) => ({ id: "o" + i, label: "O", ...o })),
});

describe("keyAsset", () => {
  it.each<[string, SpriteCharacter, string | null]>([
    [
      "a model: the first non-empty, hidden and spoiler options included",
      character("h", "live2d", {
        axes: [axis({ image: "x.png" }, { model: "" }), axis({ model: "m.model3.json", hidden: true })],
      }),
      "m.model3.json",
    ],
    [
      "a model character never looks at expressions",
      character("h", "live2d", { expressions: [{ id: "e", label: "E", image: "e.png" }] }),
      null,
    ],
    [
      "a composite: the first option image",
      character("w", "composite", {
        axes: [axis({ model: "m.model3.json" }, { image: "coat.png", spoiler: true })],
        expressions: [{ id: "e", label: "E", image: "e.png" }],
      }),
      "coat.png",
    ],
    [
      "a composite without option images: the first expression image",
      character("w", "composite", {
        axes: [axis({ params: { A: 1 } })],
        expressions: [{ id: "d", label: "D", image: "" }, { id: "e", label: "E", image: "e.png" }],
      }),
      "e.png",
    ],
    ["nothing at all", character("w", "composite"), null],
  ])("%s", (_, c, key) => expect(keyAsset(c)).toBe(key));
});

describe("filterAvailable", () => {
  const manifest: SpriteManifest = {
    manifestVersion: 1,
    gameSlug: "moth",
    assets: { archive: null, prefix: "p" },
    characters: [
      character("a", "composite", { axes: [axis({ image: "a.png" })] }),
      character("b", "live2d", { axes: [axis({ model: "b.model3.json" })] }),
      character("c", "composite", { axes: [axis({ image: "c.png" })] }),
      character("free", "live2d"),
    ],
  };
  const ids = (m: SpriteManifest) => m.characters.map((c) => c.id);

  it("drops characters whose key asset is missing or whose probe rejects, order kept", async () => {
    const asked: string[] = [];
    const result = await filterAvailable(manifest, async (path) => {
      asked.push(path);
      if (path === "b.model3.json") throw new TypeError("Load failed");
      return path !== "c.png";
    });
    expect(ids(result.manifest)).toEqual(["a", "free"]);
    expect(result.dropped).toEqual(["b", "c"]);
    expect(asked.sort()).toEqual(["a.png", "b.model3.json", "c.png"]);
    expect(result.manifest).not.toBe(manifest);
    expect(result.manifest.gameSlug).toBe("moth");
    expect(ids(manifest)).toEqual(["a", "b", "c", "free"]);
  });

  it("probes every character at once", async () => {
    let waiting = 0;
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    const pending = filterAvailable(manifest, async () => {
      if (++waiting === 3) release();
      await gate;
      return true;
    });
    expect((await pending).dropped).toEqual([]);
  });

  it("keeps the whole manifest when every key asset is missing", async () => {
    const all = { ...manifest, characters: manifest.characters.slice(0, 3) };
    const result = await filterAvailable(all, async () => false);
    expect(result).toEqual({ manifest: all, dropped: [] });
    expect(result.manifest).toBe(all);
  });
});
