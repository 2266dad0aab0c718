import { describe, expect, it } from "vitest";

import { resolveInstallTarget } from "./install-target";
import { Queue } from "./queue";
import { deriveStatus, type StatusInput } from "./status";
import { canonicalVersion, isAtLeast } from "./versions";

describe("canonicalVersion", () => {
  const list = ["1.3", "1.2", "0.9b"];
  it.each([
    ["", list, {}, ""],
    ["1.2", list, {}, "1.2"],
    ["V1.2", list, {}, "1.2"],
    [" v1.3 ", list, {}, "1.3"],
    ["v0.9b", list, {}, "0.9b"],
    ["version1", ["ersion1"], {}, "version1"], // a "v" not followed by a digit stays
    ["1.4", list, {}, "1.4"],
    ["old-7", list, { "old-7": "1.2" }, "1.2"],
    [" old-7\n", list, { "old-7": "1.2" }, "1.2"],
    ["old-8", list, { "old-8": "9.9" }, "9.9"], // alias targets answered unchanged
    ["1.2", list, { "1.2": "1.3" }, "1.2"], // a listed version needs no alias
    ["constructor", list, {}, "constructor"], // only the map's own entries are aliases
  ])("%j in %j with %j gives %j", (v, l, aliases, want) => {
    expect(canonicalVersion(v, l, aliases)).toBe(want);
  });
});

describe("isAtLeast", () => {
  const list = ["1.3", "1.2", "1.1"];
  it.each([
    ["1.3", "1.2", true],
    ["1.2", "1.2", true],
    ["1.1", "1.2", false],
    ["2.0", "1.2", false],
    ["1.2", "2.0", false],
    ["x", "x", true],
    ["V1.3", "1.2", false], // no canonicalisation
  ])("%s at least %s: %s", (a, b, want) => expect(isAtLeast(a, b, list)).toBe(want));
});

describe("deriveStatus", () => {
  const base: StatusInput = {
    catalogVersion: "1.3",
    versionsNewestFirst: ["1.3", "1.2"],
    versionAliases: {},
    record: null,
    installing: false,
    paused: false,
    playing: false,
  };
  it.each<[string, Partial<StatusInput>, string]>([
    ["nothing", {}, "not-installed"],
    ["canonical equal", { record: { version: "1.3" } }, "installed"],
    ["older by V-form", { record: { version: "V1.2" } }, "update-available"],
    ["not in the list", { record: { version: "1.4" } }, "update-available"],
    ["catalogue version not listed", { catalogVersion: "2.0", record: { version: "1.3" } },
      "update-available"],
    ["installed newer than the catalogue", { catalogVersion: "1.2", record: { version: "1.3" } },
      "installed"],
    ["alias of the catalogue version", { versionAliases: { legacy: "1.3" },
      record: { version: "legacy" } }, "installed"],
    ["installing", { installing: true, record: { version: "1.3" } }, "downloading"],
    ["paused outranks installing", { paused: true, installing: true }, "paused"],
    ["playing outranks all", { playing: true, paused: true, installing: true }, "playing"],
  ])("%s", (_, input, want) => expect(deriveStatus({ ...base, ...input })).toBe(want));
});

describe("resolveInstallTarget", () => {
  it.each([
    ["/games/g", "/root", "g", "mac", "/games/g"],
    ["", "/root", "g", "mac", ""], // an empty recorded path is a recorded path
    [null, "/root", "g", "mac", "/root/g/mac"],
    [undefined, "/root/", "g", "mac", "/root/g/mac"],
    [undefined, "C:\\BrindlemothGames", "g", "pc", "C:\\BrindlemothGames/g/pc"],
  ])("%j under %j", (existing, root, slug, platform, want) => {
    expect(resolveInstallTarget(existing, root, slug, platform)).toBe(want);
  });

  it.each(["", ".", "..", "a/b", "../../etc", "a\\b", "a\0b"])(
    "refuses the slug %j",
    (slug) => {
      expect(() => resolveInstallTarget(undefined, "/root", slug, "mac")).toThrow(
        /not a plain folder name/,
      );
      // A recorded folder is the native side's own text and is used as it is.
      expect(resolveInstallTarget("/games/x", "/root", slug, "mac")).toBe("/games/x");
    },
  );

  it("refuses a platform that is no plain folder name", () => {
    expect(() => resolveInstallTarget(undefined, "/root", "g", "..")).toThrow();
  });
});

describe("Queue", () => {
  function controlled() {
    const started: string[] = [];
    const finish = new Map<string, (fail?: boolean) => void>();
    const queue = new Queue<string>(
      (item) =>
        new Promise<void>((resolve, reject) => {
          started.push(item);
          finish.set(item, (fail) => (fail ? reject(new Error(item)) : resolve()));
        }),
    );
    return { queue, started, finish };
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it("runs one at a time in order, whatever order the answers come in", async () => {
    const { queue, started, finish } = controlled();
    queue.add("a");
    queue.add("b");
    queue.add("c");
    queue.add("b"); // already waiting
    queue.add("a"); // the active one
    expect(started).toEqual(["a"]);
    expect(queue.queued()).toEqual(["b", "c"]);
    expect(queue.isActive("a")).toBe(true);
    // c cannot answer before it runs; a failing run does not stop the queue.
    finish.get("a")!(true);
    await settle();
    expect(started).toEqual(["a", "b"]);
    queue.remove("c");
    queue.remove("b"); // removing never touches the active item
    expect(queue.isActive("b")).toBe(true);
    finish.get("b")!();
    await settle();
    expect(started).toEqual(["a", "b"]);
    expect(queue.active).toBeNull();
    queue.add("a");
    expect(started).toEqual(["a", "b", "a"]);
  });

  it("queues the active item again only through addAgain", async () => {
    const { queue, started, finish } = controlled();
    queue.add("a");
    queue.addAgain("a");
    queue.addAgain("a");
    expect(queue.queued()).toEqual(["a"]);
    finish.get("a")!();
    await settle();
    expect(started).toEqual(["a", "a"]);
  });
});
