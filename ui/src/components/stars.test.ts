// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";

import { bindStarInput, starInputHtml } from "./stars";

const F = "#e7b44c";
const E = "#3f3a55";

describe("star input", () => {
  it("previews, restores and picks by changing the fills of the same shapes", () => {
    document.body.innerHTML = `<div id="root">${starInputHtml(2).text}</div>`;
    const picks: number[] = [];
    bindStarInput(document.body, (n) => picks.push(n));
    const input = document.querySelector<HTMLElement>(".star-input")!;
    const star = (n: number) => document.querySelector<HTMLElement>(`.star-btn[data-star="${n}"]`)!;
    const paths = () => [...document.querySelectorAll(".star-btn path")];
    const fills = () => paths().map((p) => p.getAttribute("fill"));
    const before = paths();

    star(4).dispatchEvent(new MouseEvent("mouseenter"));
    expect(fills()).toEqual([F, F, F, F, E]);
    input.dispatchEvent(new MouseEvent("mouseleave"));
    expect(fills()).toEqual([F, F, E, E, E]);
    star(5).dispatchEvent(new MouseEvent("mouseenter"));
    star(5).dispatchEvent(new MouseEvent("click", { bubbles: true }));
    input.dispatchEvent(new MouseEvent("mouseleave"));

    expect(fills()).toEqual([F, F, F, F, F]);
    expect(input.dataset.value).toBe("5");
    expect(picks).toEqual([5]);
    // The node under the pointer must stay: a replaced one loses the press in WebKit.
    expect(paths().every((p, i) => p === before[i])).toBe(true);
  });
});
