// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from "vitest";

import { store } from "../store/store";
import { leaveView } from "../util/nav";
import { followStore } from "./follow-store";

const task = () => new Promise((r) => setTimeout(r, 0));

describe("followStore", () => {
  let ma: HTMLElement;
  let draws: number;
  beforeEach(() => {
    leaveView();
    ma = document.createElement("main");
    document.body.replaceChildren(ma);
    draws = 0;
  });

  it("draws once after a task of changes and never after the view is left", async () => {
    followStore(ma, { redraw: () => (draws += 1), progressOf: false });
    store.emit();
    store.emit();
    expect(draws).toBe(0);
    await task();
    expect(draws).toBe(1);

    store.emit();
    leaveView();
    await task();
    store.emit();
    await task();
    expect(draws).toBe(1);
  });

  it("draws a change that came during a press once the press is released", async () => {
    followStore(ma, { redraw: () => (draws += 1), progressOf: false });
    ma.innerHTML = "<button>Install</button>";
    const button = ma.querySelector("button")!;
    button.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
    store.emit();
    await task();
    expect(draws).toBe(0);
    button.dispatchEvent(new PointerEvent("pointerup", { bubbles: true }));
    expect(draws).toBe(0); // the click that follows the release still finds the button as pressed
    await task();
    expect(draws).toBe(1);
  });

  it("draws nothing under a select's open menu until its choice is made", async () => {
    followStore(ma, { redraw: () => (draws += 1), progressOf: false });
    ma.innerHTML = '<select><option value="a">a</option><option value="b">b</option></select>';
    const select = ma.querySelector("select")!;
    select.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
    select.dispatchEvent(new PointerEvent("pointerup", { bubbles: true }));
    store.emit();
    await task();
    await task();
    expect(draws).toBe(0);
    select.value = "b";
    select.dispatchEvent(new Event("change", { bubbles: true }));
    await task();
    expect(draws).toBe(1);
  });

  it("repaints only the chosen games' progress, and none once left", () => {
    ma.innerHTML = '<div data-prog="a"></div><div data-prog="b"></div>';
    const [a, b] = [...ma.querySelectorAll<HTMLElement>("[data-prog]")];
    followStore(ma, { redraw: () => {}, progressOf: (slug) => slug === "a" });
    for (const slug of ["a", "b"]) {
      store.progress.set(store.key(slug), { done: 1, total: 4 });
      store.emitProgress(slug);
    }
    expect([a.style.width, b.style.width]).toEqual(["25%", ""]);

    leaveView();
    store.progress.set(store.key("a"), { done: 3, total: 4 });
    store.emitProgress("a");
    expect(a.style.width).toBe("25%");
  });
});
