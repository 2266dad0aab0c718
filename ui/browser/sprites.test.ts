import { afterAll, expect, it } from "vitest";
import type { Page } from "playwright-core";

import { closeBrowser, openPage, screenshot, type StandInBridge } from "./harness";
import { demoGame, signedInBridge } from "./signed-in";

afterAll(closeBrowser);

const record = (slug: string) => ({
  slug,
  installPath: `/games/${slug}`,
  version: "1.0",
  platform: "mac",
  launchExe: null,
});

const option = (id: string, more: Record<string, unknown> = {}) => ({ id, label: id.toUpperCase(), ...more });

const manifestOf = (slug: string, characters: unknown[]) =>
  JSON.stringify({
    manifestVersion: 1,
    gameSlug: slug,
    assets: { archive: "images.rpa", prefix: "images/sprites" },
    characters,
  });

function manifest(slug: string) {
  return manifestOf(slug, [
    {
      id: "wren",
      name: "Wren",
      kind: "composite",
      axes: [
        { id: "outfit", label: "Outfit", type: "single", options: [option("a", { image: "a.png" }), option("b"), option("c")] },
        { id: "outfit2", label: "Outfit two", type: "single", options: [option("a"), option("b")] },
        { id: "hat", label: "Hat", type: "single", optional: true, options: [option("cap"), option("secret", { spoiler: true })] },
        { id: "gone", label: "Gone", type: "single", options: [option("x", { hidden: true }), option("y", { hidden: true })] },
      ],
      expressions: [
        option("calm"),
        option("grin"),
        option("sly"),
        option("odd", { hidden: true }),
        option("tears", { spoiler: true }),
      ],
    },
    {
      id: "haru",
      name: "Haru",
      kind: "live2d",
      axes: [{ id: "m", label: "Model", type: "single", options: [option("g", { model: "haru/haru.model3.json" })] }],
      expressions: [],
    },
  ]);
}

function requestsOf(page: Page): string[] {
  const urls: string[] = [];
  page.on("request", (r) => urls.push(new URL(r.url()).pathname));
  return urls;
}
const countOf = (urls: string[], name: string) => urls.filter((u) => u.startsWith(`/assets/${name}-`)).length;

async function openSprites(page: Page): Promise<void> {
  await page.locator('.nav-item[data-nav="sprites"]').click();
}

it("shows the empty state without an installed game that has sprites, loading only the validator", async () => {
  const bridge = signedInBridge({ games: [demoGame("moth"), demoGame("wren")], records: [record("moth")] })
    .on("sprite_published_get", null)
    .on("sprite_manifest_get", null);
  const { page, close } = await openPage(bridge);
  const urls = requestsOf(page);
  await page.locator(".nav-item[data-nav=\"sprites\"]").waitFor();
  await openSprites(page);
  await page.locator(".sprite-empty-lead").waitFor();
  expect(await page.locator(".sprite-empty-lead").textContent()).toBe("Nothing to show yet.");
  expect(await page.locator(".gp-static .gp-title").textContent()).toBe("Sprites");
  expect(await page.locator(".gp-static .gp-cover-blank").count()).toBe(1);
  // Only the installed game is asked, for the OS family, then locally.
  expect(bridge.callsOf("sprite_published_get").map((c) => c.args)).toEqual([{ slug: "moth", platform: "mac" }]);
  expect(bridge.callsOf("sprite_manifest_get").map((c) => c.args)).toEqual([{ slug: "moth" }]);
  expect(countOf(urls, "manifest")).toBe(1);
  expect(countOf(urls, "available") + countOf(urls, "live2d-loader") + countOf(urls, "model-catalog")).toBe(0);
  await screenshot(page, "sprites-empty");
  await close();
});

it("offers the games with manifests, remembers the choice, and draws options, spoilers, counts and zoom", async () => {
  const bridge = signedInBridge({
    games: [demoGame("moth"), demoGame("wren"), demoGame("lark")],
    records: [record("moth"), record("wren"), record("lark")],
  })
    .on("sprite_published_get", ({ slug }) => (slug === "lark" ? "{not json" : manifest(String(slug))))
    .on("sprite_manifest_get", null);
  const { page, close } = await openPage(bridge, { storage: { "zrk.sprites.game": "wren" } });
  const urls = requestsOf(page);
  await page.locator(".nav-item[data-nav=\"sprites\"]").waitFor();
  await openSprites(page);
  await page.locator(".sprite-view").waitFor();

  // Two offered games (lark's manifest does not parse); the remembered one is shown.
  expect(await page.locator(".gp-item").evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.game))).toEqual(["moth", "wren"]);
  expect(await page.locator("#sprite-game .gp-title").textContent()).toBe("wren");
  expect(countOf(urls, "available")).toBe(1);

  // outfit2 is superseded by outfit; the hidden axis explains itself; spoilers are masked.
  expect(await page.locator(".axis-head h3").allTextContents()).toEqual(["Outfit", "Hat", "Gone", "Expression"]);
  expect(await page.locator(".axis-empty").first().textContent()).toBe("2 options imported, all hidden — open Edit to show them.");
  expect(await page.locator(".combo-chip").allTextContents()).toEqual(["OutfitA", "ExpressionCALM"]);
  const secret = page.locator('.opt[data-opt="secret"]');
  expect(await secret.getAttribute("class")).toBe("opt spoiler");
  await secret.click();
  expect(await page.locator('.opt[data-opt="secret"]').getAttribute("class")).toBe("opt");
  expect(await page.locator('.opt[data-opt="secret"]').getAttribute("aria-pressed")).toBe("false");
  await page.locator('.opt[data-opt="secret"]').click();
  expect(await page.locator('.opt[data-opt="secret"]').getAttribute("aria-pressed")).toBe("true");
  await page.locator('.opt-none[data-axis="hat"]').click();
  expect(await page.locator('.opt-none[data-axis="hat"]').getAttribute("aria-pressed")).toBe("true");

  // Expressions: one hidden, one spoiler among five; the filter matches ids.
  expect(await page.locator(".axis:last-child .count").textContent()).toBe("4/4");
  await page.locator("#sprite-filter").fill("gr");
  expect(await page.locator(".axis:last-child .count").textContent()).toBe("1/4");
  expect(await page.evaluate(() => document.activeElement?.id)).toBe("sprite-filter");

  // Zoom: steps and the wheel stay within 40 … 400.
  const zoom = page.locator("#sprite-zoom");
  for (let i = 0; i < 20; i++) await page.locator('.tool[data-zoom="20"]').click();
  expect(await zoom.textContent()).toBe("400%");
  await page.mouse.move(700, 400);
  await page.mouse.wheel(0, -100);
  expect(await zoom.textContent()).toBe("400%");
  await zoom.click();
  expect(await zoom.textContent()).toBe("100%");
  for (let i = 0; i < 10; i++) await page.mouse.wheel(0, 100);
  expect(await zoom.textContent()).toBe("40%");
  await screenshot(page, "sprites-composite-browser");

  // Choosing the other game stores it and runs the lookup again.
  const asked = bridge.callsOf("sprite_published_get").length;
  await page.locator("#sprite-game").click();
  expect(await page.locator("#sprite-game").getAttribute("aria-expanded")).toBe("true");
  await page.locator('.gp-item[data-game="moth"]').click();
  await page.locator('#sprite-game .gp-title:text("moth")').waitFor();
  expect(await page.evaluate(() => localStorage.getItem("zrk.sprites.game"))).toBe("moth");
  expect(bridge.callsOf("sprite_published_get").length).toBe(asked + 4);
  expect(await zoom.textContent()).toBe("100%");

  // A Live2D character loads the loader module once; its model cannot be read here.
  await page.locator('.cast-row[data-char="haru"]').click();
  await page.locator('#l2d-status:text-matches("^Couldn\'t load Haru: Error: could not read model haru/haru.model3.json")').waitFor();
  await page.locator('.cast-row[data-char="wren"]').click();
  await page.locator('.cast-row[data-char="haru"]').click();
  await page.locator('#l2d-status:text-matches("^Couldn\'t load Haru")').waitFor();
  expect(countOf(urls, "live2d-loader")).toBe(1);
  expect(countOf(urls, "model-catalog")).toBe(0);
  await close();
});

/** Answers of one command that wait until the test gives them, in the order asked. */
function held(bridge: StandInBridge, cmd: string) {
  const waiting: Array<(value: unknown) => void> = [];
  bridge.on(cmd, () => new Promise((ok) => waiting.push(ok)));
  let given = 0;
  return async (value: unknown) => {
    await bridge.waitForCalls(cmd, ++given);
    waiting.shift()!(value);
  };
}

it("shows the tab at once and fills it as the lookups answer", async () => {
  const bridge = signedInBridge({
    games: [demoGame("moth"), demoGame("wren")],
    records: [record("moth"), record("wren")],
  }).on("sprite_manifest_get", null);
  const answer = held(bridge, "sprite_published_get");
  const { page, close } = await openPage(bridge);
  await openSprites(page);
  expect(await page.locator(".sprite-loading").innerText()).toBe("Looking for sprites…");
  await answer(manifest("moth"));
  await answer(manifest("moth")); // the shown game's manifest, once more
  await page.locator(".sprite-view").waitFor();
  expect(await page.locator(".gp-static .gp-title").innerText()).toBe("moth");
  await answer(manifest("wren"));
  await page.locator("#sprite-game").click();
  await expect
    .poll(() => page.locator(".gp-item").evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.game)))
    .toEqual(["moth", "wren"]);
  await close();
});

// One character whose choices have long names, so that its chips fill the stage's width.
const longNames = (slug: string) =>
  manifestOf(slug, [
    {
      id: "wren",
      name: "Wren",
      kind: "composite",
      axes: [
        { id: "outfit", label: "Outfit", type: "single", options: [option("coat", { label: "Winter coat with the long scarf" })] },
        { id: "pose", label: "Pose", type: "single", options: [option("lean", { label: "Leaning on the orchard gate" })] },
      ],
      expressions: [option("calm", { label: "Quietly amused" })],
    },
  ]);

// Sprites open on that character, its chips drawn, in a window of that size.
async function openLongNames(width: number, height: number) {
  const bridge = signedInBridge({ games: [demoGame("moth")], records: [record("moth")] })
    .on("sprite_published_get", ({ slug }) => longNames(String(slug)))
    .on("sprite_manifest_get", null);
  const opened = await openPage(bridge, { width, height });
  await openSprites(opened.page);
  await opened.page.locator(".combo-chip").first().waitFor();
  return opened;
}

it.each([
  [1080, 720],
  [1920, 1080],
])("at %i × %i the chips keep a gap to the zoom buttons at every zoom", async (width, height) => {
  const { page, close } = await openLongNames(width, height);
  // The smallest distance between a chip and a zoom button, along either axis.
  const gap = () =>
    page.evaluate(() => {
      const rects = (s: string) => [...document.querySelectorAll(s)].map((e) => e.getBoundingClientRect());
      const tools = rects(".sprite-tools .tool");
      return Math.min(
        ...rects(".combo-chip").flatMap((c) =>
          tools.map((t) => Math.max(t.left - c.right, c.left - t.right, t.top - c.bottom, c.top - t.bottom)),
        ),
      );
    });
  expect(await page.locator(".combo-chip").count()).toBe(3);
  expect(await gap()).toBeGreaterThanOrEqual(6);
  for (let i = 0; i < 15; i++) await page.locator('.tool[data-zoom="20"]').click();
  expect(await page.locator("#sprite-zoom").textContent()).toBe("400%");
  expect(await gap()).toBeGreaterThanOrEqual(6);
  await screenshot(page, `sprites-chips-${width}x${height}`);
  await close();
});

// A desktop text size turns into a page zoom: the smallest window (1080 × 720) at
// zoom 1.25 and 1.5, and 1380 × 880 at 1.5, lay out as these CSS sizes.
it.each([
  ["1080 × 720 at zoom 1.5", 720, 480],
  ["1080 × 720 at zoom 1.25", 864, 576],
  ["1380 × 880 at zoom 1.5", 920, 587],
  ["1080 × 720 at zoom 1", 1080, 720],
])("%s keeps a stage of at least 340 px whose chips and zoom buttons never overlap", async (name, width, height) => {
  const { page, close } = await openLongNames(width, height);
  // Measured once the view's entrance has played: it moves the whole view.
  await page.locator(".sprite-view").evaluate((v) => Promise.all(v.getAnimations().map((a) => a.finished)));
  const layout = () =>
    page.evaluate(() => {
      const box = (e: Element) => e.getBoundingClientRect();
      const stage = box(document.querySelector(".sprite-stage")!);
      const panel = box(document.querySelector(".sprite-panel")!);
      const parts = [...document.querySelectorAll(".combo-chip, .sprite-tools .tool")].map(box);
      const meet = (a: DOMRect, b: DOMRect) =>
        a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      const overlaps = parts.flatMap((a, i) => parts.slice(i + 1).filter((b) => meet(a, b))).length;
      // Each zoom button is the topmost element at its centre: none lies under the panel.
      const covered = [...document.querySelectorAll(".sprite-tools .tool")].filter((t) => {
        const r = box(t);
        return !t.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
      }).length;
      const outside = parts.filter((r) => r.left < stage.left || r.right > stage.right).length;
      return {
        stageWidth: Math.round(stage.width),
        panelWidth: Math.round(panel.width),
        panelOverStage: meet(stage, panel),
        overlaps,
        covered,
        outside,
        narrowestChip: Math.min(...[...document.querySelectorAll(".combo-chip")].map((c) => box(c).width)),
      };
    });
  const seen = await layout();
  expect(seen.stageWidth, name).toBeGreaterThanOrEqual(340);
  expect(seen.panelWidth, name).toBeGreaterThanOrEqual(220);
  expect(seen, JSON.stringify(seen)).toMatchObject({ panelOverStage: false, overlaps: 0, covered: 0, outside: 0 });
  // A chip is never squeezed to a letter per line.
  expect(seen.narrowestChip, name).toBeGreaterThanOrEqual(100);
  // The zoom buttons answer the pointer.
  await page.locator('.tool[data-zoom="20"]').click();
  expect(await page.locator("#sprite-zoom").textContent()).toBe("120%");
  await screenshot(page, `sprites-zoomed-${width}x${height}`);
  await close();
});
