// @vitest-environment happy-dom
import { expect, it } from "vitest";

import { takeClick } from "./click-guard";

const click = (detail: number) => new MouseEvent("click", { detail });

// Each row follows a first click on the Install button of game "a".
it.each([
  ["the second click of a double-click on the same action", 2, "primary:a", "enqueue", true],
  ["the second click landing on the action the first one drew", 2, "primary:a", "cancel", false],
  ["the second click landing on another control", 2, "pause:a", "pause", false],
  ["a new single click on the new action", 1, "primary:a", "cancel", true],
  ["a key press on the new action", 0, "primary:a", "cancel", true],
] as const)("%s (runs: %s)", (_, detail, slot, role, runs) => {
  expect(takeClick(click(1), "primary:a", "enqueue")).toBe(true);
  expect(takeClick(click(detail), slot, role)).toBe(runs);
});
