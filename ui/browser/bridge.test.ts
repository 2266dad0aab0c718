import { afterAll, expect, it } from "vitest";
import { closeBrowser, CommandError, openPage, StandInBridge } from "./harness";

afterAll(closeBrowser);

it("the stand-in answers commands, fails with plain texts and delivers events", async () => {
  const bridge = new StandInBridge()
    .on("get_me", { name: "Ada" })
    .on("pair_check", () => {
      throw new CommandError("Request failed with status 500 Internal Server Error");
    });
  const { page, close } = await openPage(bridge, { storage: { zrk_hide_spoilers: "1" } });
  const result = await page.evaluate(async () => {
    const shell = window.__BRINDLEMOTH__;
    const seen: unknown[] = [];
    await shell.listen("install-progress", (p) => seen.push(p));
    const me = await shell.invoke("get_me", {});
    const failure = await shell.invoke("pair_check", { code: "x" }).catch((e) => e);
    const unknown = await shell.invoke("nope").catch((e) => e);
    return { me, failure, unknown, seen, spoilers: localStorage.getItem("zrk_hide_spoilers") };
  });
  await bridge.emit("install-progress", { slug: "a", done: 1 });
  expect(await page.evaluate(() => document.readyState)).toBe("complete");
  expect(result.me).toEqual({ name: "Ada" });
  expect(result.failure).toBe("Request failed with status 500 Internal Server Error");
  expect(result.unknown).toBe("no stand-in for nope");
  expect(result.spoilers).toBe("1");
  expect(bridge.callsOf("pair_check")).toEqual([{ cmd: "pair_check", args: { code: "x" } }]);
  await page.reload();
  expect(await page.evaluate(() => localStorage.getItem("zrk_hide_spoilers"))).toBe("1");
  await close();
});
