// The keyboard focus of a member without a pointer: Tab and Shift+Tab stay
// inside every dialog, viewer and popup, and a redraw of the page under the
// focus leaves it on the same control, drawn anew, and the page where it was.

import type { Page } from "playwright-core";
import { afterAll, expect, it } from "vitest";

import { detailBridge, twoReviews, twoTargets } from "./detail-fixture";
import { choose, closeBrowser, openPage, type OpenedPage, type StandInBridge } from "./harness";
import { demoGame, signedInBridge } from "./signed-in";
import { game, goTo, holdInstallsBySlug, record, tag } from "./views-fixture";

afterAll(closeBrowser);

// The page's own time runs: dialogs fade and leave as they do for a member.
async function openShell(bridge: StandInBridge, width = 1380, height = 880): Promise<OpenedPage> {
  const opened = await openPage(bridge, { width, height });
  await opened.page.locator(".app-shell").waitFor();
  return opened;
}

/**
 * Shift+Tab as this program's web view reports it: the key "Unidentified"
 * with the code "Tab", sent through the browser's input as a key press.
 */
async function shiftTabAsTheWindowSendsIt(page: Page): Promise<void> {
  const cdp = await page.context().newCDPSession(page);
  const key = { key: "Unidentified", code: "Tab", windowsVirtualKeyCode: 9, modifiers: 8 };
  await page.keyboard.down("Shift");
  await cdp.send("Input.dispatchKeyEvent", { type: "rawKeyDown", ...key });
  await cdp.send("Input.dispatchKeyEvent", { type: "keyUp", ...key });
  await page.keyboard.up("Shift");
  await cdp.detach();
}

const CONTROL = "button, input, select, textarea, [tabindex='0']";

/** A readable name of the focused element; whether it is a control inside `root`. */
const focusIn = (page: Page, root: string) =>
  page.evaluate(
    ([sel, control]) => {
      const el = document.activeElement as HTMLElement | null;
      const layer = [...document.querySelectorAll(sel)].pop();
      const what = !el || el === document.body ? "body" : el.outerHTML.slice(0, 120);
      return { what, inside: !!layer && !!el && layer.contains(el), control: !!el?.matches(control) };
    },
    [root, CONTROL],
  );

/** How many controls a Tab can reach inside the last element matching `root`. */
const controlsIn = (page: Page, root: string) =>
  page.evaluate(
    ([sel, control]) => {
      const layer = [...document.querySelectorAll(sel)].pop()!;
      return [...layer.querySelectorAll(control)].filter(
        (el) => !(el as HTMLButtonElement).disabled && el.getClientRects().length > 0,
      ).length;
    },
    [root, CONTROL],
  );

const moth = game("moth", {
  patchNotes: "Fixed things.",
  screenshots: ["https://x.example/1.png", "https://x.example/2.png"],
});

async function openMoth(page: Page): Promise<void> {
  await goTo(page, "library");
  await page.locator('.cv[data-slug="moth"] .cv-art').click();
  await page.locator(".detail-view .rev-rate").waitFor();
}

interface LayerCase {
  name: string;
  root: string;
  /** Matches once the layer has faded in; the root with "show" when absent. */
  shown?: string;
  open: (page: Page) => Promise<void>;
}

const LAYERS: LayerCase[] = [
  {
    name: "the patch notes",
    root: ".modal-overlay",
    open: (page) => page.locator("#detail-notes-btn").click(),
  },
  {
    name: '"Uninstall Moth?"',
    root: ".modal-overlay",
    open: (page) => page.locator("#uninstall-btn").click(),
  },
  { name: "the rating", root: ".rate-overlay", open: (page) => page.locator(".rev-rate").click() },
  {
    name: "the emote picker",
    root: ".emote-pop",
    shown: ".emote-pop .emote-search",
    open: async (page) => {
      await page.locator(".rev-rate").click();
      await page.locator(".rate-overlay .rate-emote").click();
    },
  },
  {
    name: "the image viewer",
    root: ".lightbox",
    open: (page) => page.locator('.media-thumb[alt="Screenshot 2"]').click(),
  },
  {
    name: "the update offer",
    root: ".modal-overlay",
    open: async (page) => {
      await goTo(page, "settings");
      await page.locator("#check-update-btn").click();
    },
  },
];

function trapBridge(): StandInBridge {
  let checks = 0;
  // The silent check at start finds nothing; Settings' "Check now" finds an update.
  return detailBridge([moth], [record("moth", "1.0")]).on("check_update", () => ({
    updateAvailable: checks++ > 0,
    version: "0.9.0",
    notes: "",
    mode: "installer",
    downloadUrl: "",
  }));
}

it.each(LAYERS)("Tab and Shift+Tab stay inside $name, as often as they are pressed", async (layer) => {
  const { page, close } = await openShell(trapBridge());
  await openMoth(page);
  const press = {
    Tab: () => page.keyboard.press("Tab"),
    "Shift+Tab": () => shiftTabAsTheWindowSendsIt(page),
  };
  for (const [name, step] of Object.entries(press)) {
    await layer.open(page);
    await page.locator(layer.shown ?? layer.root + ".show").last().waitFor();
    const count = await controlsIn(page, layer.root);
    const seen: string[] = [];
    // Once round and one more: the first control comes again.
    for (let i = 0; i <= count; i++) {
      await step();
      const f = await focusIn(page, layer.root);
      expect(f.inside, `${name} #${i + 1} left ${layer.name} for ${f.what}`).toBe(true);
      // From the layer's own box as from any control, on to a control.
      if (count > 0) expect(f.control, `${name} #${i + 1} stayed on ${f.what}`).toBe(true);
      seen.push(f.what);
    }
    if (count > 0) {
      expect(new Set(seen).size, `${name} reached ${seen.slice(0, 4).join(" → ")} …`).toBe(count);
      expect(seen[count]).toBe(seen[0]);
    }
    while (await page.locator(".modal-overlay, .lightbox, .emote-pop").count()) {
      await page.keyboard.press("Escape");
      await page.locator(layer.root).first().waitFor({ state: "detached" });
    }
  }
  await close();
});

it("Shift+Tab from the confirmation then Enter answers the dialog, not the page behind it", async () => {
  const bridge = trapBridge().on("launch_game", null).on("uninstall_game", null);
  const { page, close } = await openShell(bridge);
  await openMoth(page);
  await page.locator("#uninstall-btn").click();
  await page.locator(".modal-overlay.show").waitFor();
  // From the dialog's box, round to its last control.
  await shiftTabAsTheWindowSendsIt(page);
  await page.keyboard.press("Enter");
  await bridge.waitForCalls("uninstall_game");
  expect(bridge.callsOf("launch_game")).toEqual([]);
  await close();
});

/** The focused element as a member tells it: tag, id, label. */
const focused = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    if (!el || el === document.body) return "body";
    const label = el.getAttribute("aria-label") ?? el.getAttribute("alt") ?? el.textContent?.trim();
    return `${el.tagName.toLowerCase()}#${el.id}|${label}|${el.dataset.slug ?? ""}`;
  });

const focusIs = (page: Page, selector: string) =>
  page.evaluate((s) => !!document.activeElement?.matches(s), selector);

async function tabTo(page: Page, selector: string, key = "Tab"): Promise<void> {
  for (let i = 0; i < 60; i++) {
    await page.keyboard.press(key);
    if (await page.evaluate((s) => !!document.activeElement?.matches(s), selector)) return;
  }
  throw new Error(`Tab never reached ${selector}`);
}

/** Answers of one command that wait until the test gives them. */
function held(bridge: StandInBridge, cmd: string): (value: unknown) => Promise<void> {
  const waiting: Array<(value: unknown) => void> = [];
  bridge.on(cmd, () => new Promise((ok) => waiting.push(ok)));
  return async (value) => {
    await bridge.waitForCalls(cmd);
    waiting.shift()!(value);
  };
}

const ma = (page: Page) => page.locator("#ma");
const scrollOf = (page: Page) => ma(page).evaluate((el) => el.scrollTop);

/** Waits until the node tagged `name` was drawn anew. */
const redrawn = (page: Page, name: string) =>
  page.waitForFunction((n) => !document.querySelector(`[data-test-tag="${n}"]`), name);

it("the game page keeps the focus and the scroll place when its answers and the store redraw it", async () => {
  const other = game("other");
  const bridge = detailBridge([moth, other], [record("moth", "1.0")]);
  const reviews = held(bridge, "get_reviews");
  const launchTargets = held(bridge, "launch_targets");
  const installs = holdInstallsBySlug(bridge);
  const { page, close } = await openShell(bridge, 1080, 640);
  await goTo(page, "browse");
  await page.locator('.cv[data-slug="other"] .pill').click();
  await bridge.waitForCalls("install_game");
  await goTo(page, "library");
  await page.locator('.cv[data-slug="moth"] .cv-art').click();
  await page.locator(".detail-view").waitFor();

  // The reviews answer between Tab and Enter.
  await tabTo(page, '.media-thumb[alt="Screenshot 2"]');
  // The member scrolls on a little, the focus where it is.
  await page.mouse.move(600, 300);
  await page.mouse.wheel(0, 80);
  await page.waitForFunction(() => document.getElementById("ma")!.scrollTop > 0);
  const shot = await focused(page);
  const scroll = await scrollOf(page);
  expect(scroll).toBeGreaterThan(0);
  await tag(page, ".detail-view", "before-reviews");
  await reviews(twoReviews);
  await page.locator("#rev-fver").waitFor();
  expect(await focused(page)).toBe(shot);
  expect(await scrollOf(page)).toBe(scroll);

  // The launch targets answer.
  await tag(page, ".detail-view", "before-targets");
  await launchTargets(twoTargets);
  await page.locator("#arch-select").waitFor();
  expect(await focused(page)).toBe(shot);

  // Another game's install ends.
  await tag(page, ".detail-view", "before-install");
  installs.get("other")!();
  await redrawn(page, "before-install");
  expect(await focused(page)).toBe(shot);
  expect(await scrollOf(page)).toBe(scroll);
  await page.keyboard.press("Enter");
  await page.locator(".lightbox.show").waitFor();
  expect(await page.locator(".lightbox img").getAttribute("src")).toBe("https://x.example/2.png");
  await page.keyboard.press("Escape");
  await page.locator(".lightbox").waitFor({ state: "detached" });

  // A filter of the reviews, chosen by the keyboard, redraws the page under it.
  await tag(page, ".detail-view", "before-filter");
  await choose(page.locator("#rev-fver"), "0.9");
  await redrawn(page, "before-filter");
  expect(await focused(page)).toMatch(/^select#rev-fver\|/);
  expect(await page.locator(".rev").count()).toBe(1);
  await close();
});

it("Downloads keeps the focus on the paused game's row", async () => {
  const bridge = detailBridge([game("first"), game("second")]);
  holdInstallsBySlug(bridge);
  const { page, close } = await openShell(bridge);
  await goTo(page, "browse");
  for (const slug of ["first", "second"]) await page.locator(`.cv[data-slug="${slug}"] .pill`).click();
  await goTo(page, "downloads");
  await page.locator('button[data-act="pause"][data-slug="first"]').waitFor();
  await tabTo(page, 'button[data-act="pause"][data-slug="first"]');
  await page.keyboard.press("Enter");
  // The paused row goes last; its first button is now Resume.
  await page.locator('button[data-act="resume"][data-slug="first"]').waitFor();
  expect(await focused(page)).toBe("button#|Resume|first");
  await close();
});

function spriteManifest(slug: string): string {
  const opt = (id: string) => ({ id, label: id.toUpperCase() });
  const character = (id: string, name: string) => ({
    id,
    name,
    kind: "composite",
    axes: [{ id: "outfit", label: "Outfit", type: "single", options: [opt("a"), opt("b"), opt("c")] }],
    expressions: [opt("calm"), opt("grin")],
  });
  return JSON.stringify({
    manifestVersion: 1,
    gameSlug: slug,
    assets: { archive: "images.rpa", prefix: "images/sprites" },
    characters: [character("wren", "Wren"), character("ilse", "Ilse")],
  });
}

it("Sprites keeps the focus on the option, the cast row and the game menu's button", async () => {
  const bridge = signedInBridge({
    games: [demoGame("moth"), demoGame("wren")],
    records: [record("moth", "1.0"), record("wren", "1.0")],
  })
    .on("sprite_published_get", ({ slug }) => spriteManifest(String(slug)))
    .on("sprite_manifest_get", null);
  const { page, close } = await openShell(bridge);
  await goTo(page, "sprites");
  await page.locator(".sprite-view .cast-row").first().waitFor();

  await tabTo(page, '.opt[data-opt="b"]');
  await tag(page, ".panel-scroll .axis:first-child", "panel");
  await page.keyboard.press("Enter");
  await redrawn(page, "panel");
  expect(await page.locator('.opt[data-opt="b"]').getAttribute("aria-pressed")).toBe("true");
  expect(await focusIs(page, '.opt[data-opt="b"]')).toBe(true);

  await tabTo(page, '.cast-row[data-char="ilse"]', "Shift+Tab");
  await page.keyboard.press(" ");
  await page.locator('.panel-head h2:text("Ilse")').waitFor();
  expect(await focusIs(page, '.cast-row[data-char="ilse"]')).toBe(true);

  // The game menu: arrows walk its games, Escape closes it onto its button.
  await tabTo(page, "#sprite-game", "Shift+Tab");
  await page.keyboard.press("Enter");
  await page.locator("#sprite-game-menu:not([hidden])").waitFor();
  await page.keyboard.press("ArrowDown");
  expect(await focusIs(page, '.gp-item[data-game="moth"]')).toBe(true);
  await page.keyboard.press("ArrowDown");
  expect(await focusIs(page, '.gp-item[data-game="wren"]')).toBe(true);
  await page.keyboard.press("Escape");
  expect(await page.locator("#sprite-game-menu").isHidden()).toBe(true);
  expect(await focusIs(page, "#sprite-game")).toBe(true);
  await close();
});
