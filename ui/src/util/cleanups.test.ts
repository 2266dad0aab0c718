// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";

import { Cleanups } from "./cleanups";

afterEach(() => vi.useRealTimers());

describe("Cleanups", () => {
  it("removes every listener and timer at once, and only those added before the run", () => {
    vi.useFakeTimers();
    const scope = new Cleanups();
    const seen: string[] = [];
    scope.listen(document, "keydown", () => seen.push("key"), true);
    scope.interval(() => seen.push("tick"), 100);
    scope.timeout(() => seen.push("late"), 250);
    scope.frame(() => seen.push("frame"));
    document.dispatchEvent(new KeyboardEvent("keydown"));
    vi.advanceTimersByTime(200);
    expect(seen).toEqual(["key", "frame", "tick", "tick"]);

    scope.run();
    document.dispatchEvent(new KeyboardEvent("keydown"));
    vi.advanceTimersByTime(1000);
    expect(seen).toHaveLength(4);

    // A clean-up added while the scope runs belongs to its next run.
    const order: string[] = [];
    scope.add(() => {
      order.push("first");
      scope.add(() => order.push("next"));
    });
    scope.run();
    expect(order).toEqual(["first"]);
    scope.run();
    expect(order).toEqual(["first", "next"]);
  });
});
