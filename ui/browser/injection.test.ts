// Every record text the list views show, made of markup, quotes and script
// addresses: nothing runs, the text shows as written, and addresses reach CSS
// only as one quoted background picture.

import { afterAll, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { closeBrowser } from "./harness";
import { entry, fresh, game, goTo, holdInstalls, memberBridge, openShell, record } from "./views-fixture";

afterAll(closeBrowser);

const TITLE = `<img src=x onerror="window.__pwned='title'">"Quote's & <b>bold</b>`;
const VERSION = `1.0"><script>window.__pwned='version'</script>`;
const CHANGELOG = `- <svg onload="window.__pwned='chip'"></svg>\n- ' onmouseover='window.__pwned=1`;
const COVER = `javascript:window.__pwned='cover'`;
const BANNER = `x"); background: url("http://evil.example/banner`;
const PENDING = `2.0<iframe src="javascript:window.__pwned='pending'">`;

const hostile = (slug: string, more = {}) =>
  game(slug, {
    title: TITLE,
    version: VERSION,
    versionsNewestFirst: [VERSION, "0.9"],
    changelog: CHANGELOG,
    patchNotes: `<script>window.__pwned='notes'</script>`,
    cover: COVER,
    banner: BANNER,
    olderRelease: true,
    pending: { version: PENDING, unlockTier: 3, unlocksAt: null },
    completed: false,
    isNtr: true,
    ntrLevel: 2,
    rating: { avg: 4, ratingCount: 2, reviewCount: 0 },
    ...more,
  });

async function sweep(page: Page, view: string, textSelector: string, shown = TITLE) {
  const found = await page.evaluate((sel) => {
    const ma = document.getElementById("ma")!;
    const handlers = [...ma.querySelectorAll("*")].filter((el) =>
      [...el.attributes].some((a) => a.name.startsWith("on")),
    );
    const styled = [...ma.querySelectorAll<HTMLElement>("[style]")].filter((el) =>
      el.getAttribute("style")!.includes("url("),
    );
    return {
      pwned: (window as unknown as { __pwned?: string }).__pwned ?? null,
      scripts: ma.querySelectorAll("script, iframe, svg:not(svg svg) [onload]").length,
      handlers: handlers.map((el) => el.outerHTML.slice(0, 80)),
      texts: [...ma.querySelectorAll(sel)].map((el) => el.textContent),
      // An address in CSS only ever as the one background picture of a data-bg element.
      styles: styled.map((el) => ({
        bg: el.hasAttribute("data-bg"),
        props: el.style.length,
        image: el.style.backgroundImage === `url(${JSON.stringify(el.dataset.bg)})`,
      })),
      links: [...ma.querySelectorAll("a[href], [src]")]
        .map((el) => el.getAttribute("href") ?? el.getAttribute("src"))
        .filter((a) => a?.startsWith("javascript:")),
    };
  }, textSelector);
  expect(found.pwned, view).toBeNull();
  expect(found.scripts, view).toBe(0);
  expect(found.handlers, view).toEqual([]);
  // The record texts show as written, markup and all.
  expect(found.texts.some((t) => t?.includes(shown)), view).toBe(true);
  for (const s of found.styles) expect(s, view).toEqual({ bg: true, props: 1, image: true });
  // A script address stands only where a picture's source is the record's own text.
  expect(found.links.filter((a) => a !== COVER), view).toEqual([]);
}

it("no record text of the list views runs or changes the page", async () => {
  const games = [
    hostile(`fresh"'<x>`, fresh(1)),
    hostile("installed", { versionsNewestFirst: [VERSION, "0.9"], unlocked: true }),
  ];
  const calendar = [
    entry(`cal"'<x>`, 7200, { title: TITLE, version: VERSION, coverUrl: COVER }),
    entry("cal-2", 90_000, { title: TITLE, version: VERSION, coverUrl: BANNER, date: `2025-01-11<b>` }),
  ];
  const bridge = memberBridge({ games, calendar, records: [record("installed", "0.9")] });
  holdInstalls(bridge);
  const requests: string[] = [];
  const { page, close } = await openShell(bridge);
  page.on("request", (r) => requests.push(new URL(r.url()).hostname));

  await page.locator(".hero-slide").waitFor();
  await sweep(page, "home", ".hero-title, .cv-title, .cv-version");
  expect(await page.locator(".hero-chip").allTextContents()).toEqual([
    `<svg onload="window.__pwned='chip'"></svg>`,
    `' onmouseover='window.__pwned=1`,
  ]);
  expect(await page.locator(".cv--soon").first().getAttribute("aria-label")).toBe(
    `Upcoming: ${TITLE} v${VERSION}, in 2h, $4 tier`,
  );
  await page.locator(".hero-notes-btn, .hero-upgrade-btn").first().click();

  await goTo(page, "library");
  await page.locator(".library-scroll .cv").first().waitFor();
  await sweep(page, "library", ".cv-newer", `🔒 Latest v${PENDING} · $3`);

  await goTo(page, "browse");
  await page.locator(".library-scroll .cv").first().waitFor();
  await sweep(page, "browse", ".cv-version", VERSION);
  await page.locator(`.cv[data-slug="fresh\\"'<x>"] .pill`).click();
  await bridge.waitForCalls("install_game");

  await goTo(page, "calendar");
  await page.locator(".cal-row").first().waitFor();
  await sweep(page, "calendar", ".cal-title");
  expect(await page.locator(".cal-cover-fallback").first().textContent()).toBe(TITLE);

  await goTo(page, "updates");
  await page.locator(".update-row").waitFor();
  await sweep(page, "updates", ".update-title, .update-versions");

  await goTo(page, "downloads");
  await page.locator(".dl-row").waitFor();
  await bridge.emit("install-progress", {
    slug: `fresh"'<x>`, platform: "mac", done: 5, total: 10, label: "",
  });
  await sweep(page, "downloads", ".dl-title");
  expect(await page.locator(".dl-label").textContent()).toBe("50% · 5 B / 10 B");
  expect(requests.filter((h) => h.includes("evil.example"))).toEqual([]);
  await close();
});
