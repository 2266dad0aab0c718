// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from "vitest";

import { html } from "./html";
import { patchElement, patchMarkup } from "./patch";

describe("patchMarkup", () => {
  let root: HTMLElement;
  beforeEach(() => {
    root = document.createElement("div");
    document.body.replaceChildren(root);
  });
  const $ = (sel: string) => root.querySelector<HTMLElement>(sel)!;

  it("keeps the nodes the new markup holds again and changes only what differs", () => {
    patchMarkup(root, html`<p class="a">One</p><button id="go" class="x">Install</button><select id="f"><option value="all" selected>All</option><option value="1.2">1.2</option></select>`);
    const [p, go, f] = [$("p"), $("#go"), $("#f")];
    go.focus();
    patchMarkup(root, html`<p class="b">Two</p><button id="go" class="y" disabled>Installing…</button><select id="f"><option value="all">All</option><option value="1.2" selected>1.2 (3)</option><option value="1.0">1.0</option></select>`);
    expect([$("p"), $("#go"), $("#f")]).toEqual([p, go, f]);
    expect(p.className + " " + p.textContent).toBe("b Two");
    expect([go.className, go.textContent, go.hasAttribute("disabled")]).toEqual(["y", "Installing…", true]);
    expect(document.activeElement).toBe(go);
    expect((f as HTMLSelectElement).value).toBe("1.2");
    expect(f.querySelectorAll("option").length).toBe(3);
  });

  it("moves rows of the same game with their nodes and drops rows that left", () => {
    const rows = (slugs: string[]) =>
      html`${slugs.map((s) => html`<button data-slug="${s}" data-act="cancel">${s}</button>`)}`;
    patchMarkup(root, rows(["a", "b", "c"]));
    const [a, , c] = [...root.children];
    patchMarkup(root, rows(["c", "a"]));
    expect([...root.children]).toEqual([c, a]);
  });

  it("keeps a style the script set where the markup sets none, and content marked as the script's", () => {
    patchMarkup(root, html`<div class="hero"></div><div class="strip" data-patch-keep><img alt="1"></div>`);
    $(".hero").style.backgroundImage = 'url("a.png")';
    $(".strip").insertAdjacentHTML("beforeend", '<img alt="2">');
    patchMarkup(root, html`<div class="hero"></div><div class="strip" data-patch-keep><img alt="1"></div>`);
    expect($(".hero").style.backgroundImage).toBe('url("a.png")');
    expect($(".strip").children.length).toBe(2);
  });

  it("patches one element in place, or replaces it when it became another kind", () => {
    patchMarkup(root, html`<div class="cv" data-slug="g"><span class="pill">Install</span></div>`);
    const card = $(".cv");
    patchElement(card, html`<div class="cv cv-playing" data-slug="g"><button class="pill">■ Stop</button></div>`);
    expect($(".cv")).toBe(card);
    expect(card.className).toBe("cv cv-playing");
    expect($(".pill").tagName + " " + $(".pill").textContent).toBe("BUTTON ■ Stop");
  });
});
