import { afterAll, describe, expect, it } from "vitest";

import { closeBrowser, CommandError, openPage, screenshot, StandInBridge } from "./harness";
import { signedInBridge } from "./signed-in";

afterAll(closeBrowser);

const PAGE = "https://site.example/?zrk_pair=C0DE-42";

// A member without a stored sign-in; pair_check answers false until `linked`.
function newMember() {
  const state = { linked: false };
  const bridge: StandInBridge = signedInBridge()
    .on("restore_session", () => state.linked)
    .on("pair_begin", ["C0DE-42", PAGE])
    .on("plugin:opener|open_url", null)
    .on("pair_check", () => state.linked);
  return { bridge, state };
}

const storedCode = (page: import("playwright-core").Page) =>
  page.evaluate(() => localStorage.getItem("zrk_pair_code"));

/** The member goes to another window and back: the page's window gets the focus for real. */
async function comeBack(page: import("playwright-core").Page): Promise<void> {
  // Playwright makes every page look focused unless told otherwise.
  const session = await page.context().newCDPSession(page);
  await session.send("Emulation.setFocusEmulationEnabled", { enabled: false });
  const elsewhere = await page.context().newPage();
  await elsewhere.bringToFront();
  await page.bringToFront();
  await elsewhere.close();
}

describe("pairing", () => {
  it("opens the page, waits, polls every 2 s and reloads into the shell once linked", async () => {
    const { bridge, state } = newMember();
    const { page, close } = await openPage(bridge, { clock: Date.UTC(2026, 0, 1) });
    await page.locator("#pair").waitFor();
    expect(await page.locator("#pair").textContent()).toBe("Log in with Patreon / SubscribeStar");
    await screenshot(page, "ui-pairing-start");
    await page.clock.pauseAt(Date.UTC(2026, 0, 1, 0, 1));
    await page.locator("#pair").click();
    await page.locator(".login-wait").waitFor();
    expect(bridge.callsOf("plugin:opener|open_url").map((c) => c.args)).toEqual([{ url: PAGE }]);
    expect(await storedCode(page)).toBe("C0DE-42");
    expect(await page.locator("#reopen").isVisible()).toBe(true);
    await screenshot(page, "ui-pairing-waiting");

    await page.clock.runFor(1999);
    expect(bridge.callsOf("pair_check")).toHaveLength(0);
    await page.clock.runFor(1);
    await bridge.waitForCalls("pair_check", 1);
    await page.clock.runFor(2000);
    await bridge.waitForCalls("pair_check", 2);
    expect(bridge.callsOf("pair_check")[1].args).toEqual({ code: "C0DE-42" });

    await page.locator("#reopen").click();
    await bridge.waitForCalls("plugin:opener|open_url", 2);

    state.linked = true;
    await page.clock.runFor(2000);
    await page.locator(".app-shell").waitFor();
    expect(await storedCode(page)).toBeNull();
    await close();
  });

  it.each([
    ["pair_begin", "HTTP status server error (503 Service Unavailable)"],
    ["plugin:opener|open_url", "no browser to open the page"],
  ])("a failing %s shows the text and forgets the code", async (cmd, text) => {
    const { bridge } = newMember();
    bridge.on(cmd, () => {
      throw new CommandError(text);
    });
    const { page, close } = await openPage(bridge);
    await page.locator("#pair").click();
    await page.locator("#status", { hasText: "Couldn't start" }).waitFor();
    expect(await page.locator("#status").textContent()).toBe("Couldn't start sign-in: " + text);
    expect(await page.locator("#pair").isEnabled()).toBe(true);
    expect(await storedCode(page)).toBeNull();
    await close();
  });

  it("resumes a stored code after a restart: waiting at once, polling, no page to reopen", async () => {
    const { bridge, state } = newMember();
    const { page, close } = await openPage(bridge, {
      clock: Date.UTC(2026, 0, 1),
      storage: { zrk_pair_code: "OLD-CODE" },
    });
    await page.locator(".login-wait").waitFor();
    expect(await page.locator("#reopen").count()).toBe(0);
    await screenshot(page, "ui-pairing-resumed");
    await page.clock.runFor(2000);
    expect((await bridge.waitForCalls("pair_check"))[0].args).toEqual({ code: "OLD-CODE" });
    expect(bridge.callsOf("pair_begin")).toHaveLength(0);
    state.linked = true;
    await page.clock.runFor(2000);
    await page.locator(".app-shell").waitFor();
    await close();
  });

  it("checks at once on the deep link and when the window gets the focus", async () => {
    const { bridge } = newMember();
    const { page, close } = await openPage(bridge, {
      clock: Date.UTC(2026, 0, 1),
      storage: { zrk_pair_code: "C0DE-42" },
    });
    await page.locator(".login-wait").waitFor();
    await page.clock.pauseAt(Date.UTC(2026, 0, 1, 0, 1));
    await bridge.waitForCalls("plugin:event|listen");
    const checks = bridge.callsOf("pair_check").length;
    await bridge.emit("pair-deep-link", null);
    await bridge.waitForCalls("pair_check", checks + 1);
    await comeBack(page);
    await bridge.waitForCalls("pair_check", checks + 2);
    await close();
  });

  it("Cancel stops every check, ends the deep-link subscription and forgets the code", async () => {
    const { bridge } = newMember();
    const { page, close } = await openPage(bridge, {
      clock: Date.UTC(2026, 0, 1),
      storage: { zrk_pair_code: "C0DE-42" },
    });
    await page.locator(".login-wait").waitFor();
    await page.clock.pauseAt(Date.UTC(2026, 0, 1, 0, 1));
    await bridge.waitForCalls("plugin:event|listen");
    await page.locator("#cancel").click();
    await page.locator("#pair").waitFor();
    await bridge.waitForCalls("plugin:event|unlisten");
    expect(await storedCode(page)).toBeNull();
    expect(await page.locator("#status").textContent()).toBe("");
    const checks = bridge.callsOf("pair_check").length;
    await page.clock.runFor(10_000);
    await bridge.emit("pair-deep-link", null);
    await comeBack(page);
    expect(bridge.callsOf("pair_check")).toHaveLength(checks);
    await close();
  });

  it("keeps polling through failing checks", async () => {
    const { bridge } = newMember();
    bridge.on("pair_check", () => {
      throw new CommandError("error sending request");
    });
    const { page, close } = await openPage(bridge, {
      clock: Date.UTC(2026, 0, 1),
      storage: { zrk_pair_code: "C0DE-42" },
    });
    await page.locator(".login-wait").waitFor();
    await page.clock.pauseAt(Date.UTC(2026, 0, 1, 0, 1));
    const before = bridge.callsOf("pair_check").length;
    // A tick while the last check's failure is on its way asks nothing: ticks until three more.
    for (let tick = 0; tick < 60 && bridge.callsOf("pair_check").length < before + 3; ++tick) {
      await page.clock.runFor(2000);
    }
    expect(bridge.callsOf("pair_check").length).toBeGreaterThanOrEqual(before + 3);
    expect(await page.locator(".login-wait").isVisible()).toBe(true);
    await close();
  });

  const STORE_TEXT = "The keyring did not let the launcher keep its sign-in: Cannot create an item in a locked collection";

  it("stops waiting when the keyring refuses the sign-in, says what to do, and tries again", async () => {
    const { bridge, state } = newMember();
    const keyring = { refuses: true };
    bridge.on("pair_check", () => {
      if (keyring.refuses) throw new CommandError(STORE_TEXT);
      return state.linked;
    });
    const { page, close } = await openPage(bridge, {
      clock: Date.UTC(2026, 0, 1),
      storage: { zrk_pair_code: "C0DE-42" },
    });
    await page.locator(".login-wait").waitFor();
    await page.clock.pauseAt(Date.UTC(2026, 0, 1, 0, 1));
    await page.clock.runFor(2000);
    await page.locator("#keyring-problem").waitFor();
    expect(await page.locator("#keyring-problem").textContent()).toBe(STORE_TEXT);
    expect(await page.locator("#keyring-help").textContent()).toContain(
      "a Secret Service such as your desktop's own keyring",
    );
    expect(await page.locator(".login-wait").count()).toBe(0);
    await screenshot(page, "ui-pairing-keyring-refused");

    // No more checks while the member sees the refusal: nothing would change by itself.
    const checks = bridge.callsOf("pair_check").length;
    await page.clock.runFor(10_000);
    await bridge.emit("pair-deep-link", null);
    expect(bridge.callsOf("pair_check")).toHaveLength(checks);
    expect(await storedCode(page)).toBe("C0DE-42");

    // The member unlocked the keyring: Try again checks at once and signs in.
    keyring.refuses = false;
    state.linked = true;
    await page.locator("#retry").click();
    await bridge.waitForCalls("pair_check", checks + 1);
    expect(bridge.callsOf("pair_check")[checks].args).toEqual({ code: "C0DE-42" });
    await page.locator(".app-shell").waitFor();
    await close();
  });

  it("after Try again the keyring is what it waits for, and only one check waits at a time", async () => {
    const { bridge, state } = newMember();
    // The first check is refused; the next waits on the keyring's dialog until answered.
    let answer: (linked: boolean) => void = () => {};
    let refused = false;
    bridge.on("pair_check", () => {
      if (!refused) {
        refused = true;
        throw new CommandError(STORE_TEXT);
      }
      return new Promise<boolean>((resolve) => (answer = resolve));
    });
    const { page, close } = await openPage(bridge, { clock: Date.UTC(2026, 0, 1) });
    await page.clock.pauseAt(Date.UTC(2026, 0, 1, 0, 1));
    await page.locator("#pair").click();
    await page.locator(".login-wait").waitFor();
    await page.clock.runFor(2000);
    await page.locator("#retry").waitFor();
    await page.locator("#retry").click();
    await page.locator(".login-wait").waitFor();
    expect(await page.locator(".login-wait").textContent()).toBe("Waiting for the keyring…");
    expect(await page.locator(".login-wait-sub").textContent()).toBe(
      "The link is approved; the launcher is waiting for the keyring to keep your sign-in. If it asks for its password, enter it there.",
    );
    await bridge.waitForCalls("pair_check", 2);
    await screenshot(page, "ui-pairing-waiting-for-keyring");

    // Ticks, a deep link and the window's focus while that check waits ask nothing more.
    await page.clock.runFor(10_000);
    await bridge.emit("pair-deep-link", null);
    await comeBack(page);
    expect(bridge.callsOf("pair_check")).toHaveLength(2);
    answer(false);
    await page.clock.runFor(2000);
    await bridge.waitForCalls("pair_check", 3);
    state.linked = true;
    answer(true);
    await page.locator(".app-shell").waitFor();
    await close();
  });

  it("shows the pairing page's address as text the member can select and copy", async () => {
    const { bridge } = newMember();
    const { page, close } = await openPage(bridge);
    await page.locator("#pair").click();
    await page.locator("#reopen").waitFor();
    const address = page.locator("#pair-address");
    expect(await address.textContent()).toBe(PAGE);
    // Under Reopen page.
    const reopen = (await page.locator("#reopen").boundingBox())!;
    const shown = (await address.boundingBox())!;
    expect(shown.y).toBeGreaterThan(reopen.y + reopen.height);
    // The member selects it with the pointer, as for copying.
    await address.click({ clickCount: 3 });
    expect(await page.evaluate(() => window.getSelection()?.toString().trim())).toBe(PAGE);
    await screenshot(page, "ui-pairing-address");
    await close();
  });

  it("Cancel on the keyring's refusal forgets the code and shows the start screen", async () => {
    const { bridge } = newMember();
    bridge.on("pair_check", () => {
      throw new CommandError(STORE_TEXT);
    });
    const { page, close } = await openPage(bridge, { storage: { zrk_pair_code: "C0DE-42" } });
    await page.locator("#keyring-problem").waitFor();
    await page.locator("#cancel").click();
    await page.locator("#pair").waitFor();
    expect(await storedCode(page)).toBeNull();
    expect(await page.locator("#keyring-problem").count()).toBe(0);
    await close();
  });

  it("a start whose keyring will not give the saved sign-in says so on the log-in screen", async () => {
    const text = "The keyring did not let the launcher read its sign-in: the keyring that holds it is locked";
    const keyring = { locked: true };
    const bridge = signedInBridge()
      .on("restore_session", () => {
        if (keyring.locked) throw new CommandError(text);
        return true;
      })
      .on("pair_begin", ["C0DE-42", PAGE])
      .on("plugin:opener|open_url", null);
    const { page, close } = await openPage(bridge);
    await page.locator("#keyring-problem").waitFor();
    expect(await page.locator("#keyring-problem").textContent()).toBe(text);
    expect(await page.locator("#pair").isVisible()).toBe(true);
    await screenshot(page, "ui-boot-keyring-locked");
    keyring.locked = false;
    await page.locator("#retry").click();
    await page.locator(".app-shell").waitFor();
    expect(bridge.callsOf("restore_session")).toHaveLength(2);
    await close();
  });
});
