// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { html } from "../util/html";
import { confirmDialog, openModal, showMessage } from "./dialog";
import { openLightbox } from "./lightbox";

const overlays = () => document.querySelectorAll(".modal-overlay, .lightbox");
const escape = () => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
const click = (el: Element | null) => el!.dispatchEvent(new MouseEvent("click", { bubbles: true }));

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame"] });
  document.body.innerHTML = "";
});
afterEach(() => vi.useRealTimers());

describe("dialogs", () => {
  it("fade in on the next frame and leave the document 160 ms after closing", () => {
    const { el } = openModal("<Title>", html`<p id="inside">${"<b>"}</p>`);
    expect(el.querySelector("h3")!.textContent).toBe("<Title>");
    expect(el.querySelector("#inside")!.textContent).toBe("<b>");
    expect(el.classList.contains("show")).toBe(false);
    vi.advanceTimersToNextFrame();
    expect(el.classList.contains("show")).toBe(true);
    click(el.querySelector("#inside"));
    expect(el.classList.contains("show")).toBe(true); // a click inside does not close
    click(el.querySelector(".modal-close"));
    expect(el.classList.contains("show")).toBe(false);
    vi.advanceTimersByTime(159);
    expect(overlays()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(overlays()).toHaveLength(0);
  });

  it("close on the backdrop, and one Escape closes only the one on top", () => {
    const first = openModal("a", html``);
    click(first.el);
    vi.advanceTimersByTime(160);
    expect(overlays()).toHaveLength(0);
    showMessage("b", "one");
    showMessage("c", "two");
    const texts = () => [...document.querySelectorAll(".modal-body p.muted")].map((p) => p.textContent);
    escape();
    vi.advanceTimersByTime(160);
    expect(texts()).toEqual(["one"]);
    escape();
    vi.advanceTimersByTime(160);
    expect(overlays()).toHaveLength(0);
  });

  it.each([
    ["ok", true],
    ["cancel", false],
    ["backdrop", false],
    ["escape", false],
  ])("confirmation answers %s with %s", async (how, want) => {
    const answer = confirmDialog("Uninstall?", "Removes <all> files", {
      danger: true,
      confirmLabel: "Uninstall",
    });
    const el = document.querySelector(".modal-overlay")!;
    const ok = el.querySelector('[data-act="ok"]')!;
    expect(ok.textContent).toBe("Uninstall");
    expect(ok.className).toBe("btn-primary btn-danger-solid");
    expect(el.querySelector(".modal-close")).toBeNull();
    expect(el.querySelector(".modal-body p")!.textContent).toBe("Removes <all> files");
    if (how === "ok") click(ok);
    else if (how === "cancel") click(el.querySelector('[data-act="cancel"]'));
    else if (how === "backdrop") click(el);
    else escape();
    await expect(answer).resolves.toBe(want);
  });

  it("a confirmation without a label reads Confirm", () => {
    void confirmDialog("t", "m", { confirmLabel: "" });
    expect(document.querySelector('[data-act="ok"]')!.textContent).toBe("Confirm");
    expect(document.querySelector('[data-act="ok"]')!.className).toBe("btn-primary");
  });
});

describe("image viewer", () => {
  it("closes on a click on the image itself, and on Escape", () => {
    const { el } = openLightbox('https://img.example/a".png', "Screenshot 1");
    expect(el.querySelector("img")!.getAttribute("src")).toBe('https://img.example/a".png');
    vi.advanceTimersToNextFrame();
    click(el.querySelector("img"));
    expect(el.classList.contains("show")).toBe(false);
    openLightbox("x.png", "Screenshot 2");
    escape();
    vi.advanceTimersByTime(160);
    expect(overlays()).toHaveLength(0);
  });
});
