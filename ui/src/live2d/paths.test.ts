import { describe, expect, it } from "vitest";

import { displayInfoPath, folderOf, joinPath, textureCandidates } from "./paths";

describe("model paths", () => {
  it.each([
    ["a/b/m.model3.json", "a/b", "m.moc3", "a/b/m.moc3"],
    ["m.model3.json", "", "m.moc3", "m.moc3"],
    ["a/./b/../m.model3.json", "a/./b/..", "m.moc3", "a/./b/../m.moc3"],
  ])("%s: the moc is read from its folder", (model, folder, moc, path) => {
    expect(folderOf(model)).toBe(folder);
    expect(joinPath(folderOf(model), moc)).toBe(path);
  });

  it("prefers the texture folder's webp files, then the texture itself", () => {
    expect(textureCandidates(joinPath("a/b", "m.2048/texture_00.png"))).toEqual([
      "a/b/m.2048/2048.webp",
      "a/b/m.2048/4096.webp",
      "a/b/m.2048/texture_00.png",
    ]);
    expect(textureCandidates("t.png")).toEqual(["2048.webp", "4096.webp", "t.png"]);
  });

  it.each([
    ["a/b/m.model3.json", "a/b/m.cdi3.json"],
    ["m.model3.json", "m.cdi3.json"],
    ["a/m.json", "a/m.json"],
  ])("display info of %s is %s", (model, info) => expect(displayInfoPath(model)).toBe(info));
});
