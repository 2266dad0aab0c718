import { afterAll, describe, expect, it } from "vitest";

import { closeBrowser, openPage, screenshot } from "./harness";
import { demoGame, signedInBridge } from "./signed-in";

afterAll(closeBrowser);

const box = async (page: import("playwright-core").Page, selector: string) =>
  (await page.locator(selector).boundingBox())!;
const style = (page: import("playwright-core").Page, selector: string, prop: string) =>
  page.locator(selector).evaluate((e, p) => getComputedStyle(e).getPropertyValue(p), prop);

const games = [demoGame("a", { unlocked: false }), demoGame("b")];

describe("window widths", () => {
  it("at 721 px the sidebar stands at the left, 208 px wide, without the top bar", async () => {
    const { page, close } = await openPage(signedInBridge({ games }), { width: 721, height: 800 });
    await page.locator(".app-shell").waitFor();
    const sidebar = await box(page, "#sb");
    expect([sidebar.x, sidebar.y, sidebar.width, sidebar.height]).toEqual([0, 0, 208, 800]);
    expect(await page.locator("#mtb").isHidden()).toBe(true);
    expect((await box(page, "#ma")).x).toBe(208);
    // A hidden badge takes no room.
    expect(await page.locator("#nav-badge-downloads").boundingBox()).toBeNull();
    await screenshot(page, "ui-shell-721");
    await close();
  });

  it("at 720 px the sidebar is a bottom bar and the top bar shows", async () => {
    const { page, close } = await openPage(signedInBridge({ games }), { width: 720, height: 800 });
    await page.locator(".app-shell").waitFor();
    const bar = await box(page, "#sb");
    expect([bar.x, bar.y, bar.width, bar.height]).toEqual([0, 742, 720, 58]);
    const top = await box(page, "#mtb");
    expect([top.y, top.width, top.height]).toEqual([0, 720, 52]);
    expect(await style(page, "#ma", "padding-top")).toBe("52px");
    expect(await style(page, "#ma", "padding-bottom")).toBe("58px");
    expect(await page.locator(".sidebar-brand").isHidden()).toBe(true);
    expect(await page.locator(".nav-group-label").first().isHidden()).toBe(true);
    expect(await page.locator("#m-upgrade").textContent()).toBe("🔒 1 game locked — upgrade →");
    // Eight items share the bar evenly.
    const items = await page.locator(".nav-item").evaluateAll((els) =>
      els.map((e) => Math.round(e.getBoundingClientRect().width)),
    );
    expect(items).toEqual(Array(8).fill(90));
    await screenshot(page, "ui-shell-720");
    await close();
  });
});

describe("looks", () => {
  it("hidden-images mode blurs the sign-in logo but not the sidebar logo", async () => {
    const bridge = signedInBridge().on("restore_session", false);
    const { page, close } = await openPage(bridge, { storage: { zrk_hide_spoilers: "1" } });
    await page.locator(".login-cat").waitFor();
    await page.waitForFunction(() =>
      getComputedStyle(document.querySelector(".login-cat")!).filter.includes("blur(40px)"),
    );
    // A disabled primary button neither lifts nor brightens on hover.
    await page.locator("#pair").evaluate((b) => ((b as HTMLButtonElement).disabled = true));
    await page.locator("#pair").hover({ force: true });
    await page.waitForFunction(() => getComputedStyle(document.querySelector("#pair")!).opacity === "0.45");
    await page.evaluate(() =>
      Promise.all(
        document.getAnimations().filter((a) => a instanceof CSSTransition).map((a) => a.finished),
      ),
    );
    expect(await style(page, "#pair", "transform")).toBe("none");
    expect(await style(page, "#pair", "filter")).toBe("none");
    await close();

    const shell = await openPage(signedInBridge({ games }), { storage: { zrk_hide_spoilers: "1" } });
    await shell.page.locator(".app-shell").waitFor();
    expect(await style(shell.page, ".sidebar-logo-img", "filter")).not.toContain("blur");
    await shell.close();
  });
});
