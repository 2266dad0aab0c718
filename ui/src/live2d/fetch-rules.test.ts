import { afterEach, describe, expect, it, vi } from "vitest";

import { fetchBytes, fetchJson, fetchOptionalBytes } from "./fetch-rules";

const URL = "sprite://localhost/moth%2Fm.model3.json";

function answer(response: Response | Error) {
  vi.stubGlobal(
    "fetch",
    vi.fn(async () => {
      if (response instanceof Error) throw response;
      return response;
    }),
  );
}

/** A 200 answer whose body fails while it is read. */
function brokenBody(): Response {
  const body = new ReadableStream({
    pull(controller) {
      controller.error(new TypeError("connection lost"));
    },
  });
  return new Response(body, { status: 200 });
}

afterEach(() => vi.unstubAllGlobals());

describe("fetch rules", () => {
  it.each<[string, Response | Error, string]>([
    ["a request that fails", new TypeError("Load failed"), `could not read model m (TypeError: Load failed) — ${URL}`],
    ["a status outside 2xx", new Response("", { status: 404 }), `model m returned 404 — ${URL}`],
    ["a body that does not parse", new Response("{nope", { status: 200 }), `model m is not valid JSON (`],
  ])("JSON: %s", async (_, response, text) => {
    answer(response);
    const error = await fetchJson(URL, "model m").catch((e: Error) => e);
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message.startsWith(text)).toBe(true);
    expect((error as Error).message.endsWith(` — ${URL}`)).toBe(true);
  });

  it("names a JSON file without label 'file'", async () => {
    answer(new Response("[", { status: 200 }));
    await expect(fetchJson(URL)).rejects.toThrow(/^file is not valid JSON \(SyntaxError: .*\) — sprite:/);
    answer(new Response('{"Version":3}', { status: 200 }));
    await expect(fetchJson(URL)).resolves.toEqual({ Version: 3 });
  });

  it("bytes: a body that breaks off, a 500, and the bytes", async () => {
    answer(brokenBody());
    await expect(fetchBytes(URL, "moc m.moc3")).rejects.toThrow(
      `moc m.moc3 could not be read to the end (TypeError: connection lost) — ${URL}`,
    );
    answer(new Response("", { status: 500 }));
    await expect(fetchBytes(URL, "moc m.moc3")).rejects.toThrow(`moc m.moc3 returned 500 — ${URL}`);
    answer(new Response(new Uint8Array([1, 2, 3]), { status: 200 }));
    expect(new Uint8Array(await fetchBytes(URL, "moc m.moc3"))).toEqual(new Uint8Array([1, 2, 3]));
  });

  it("optional bytes: null for a status outside 2xx, a failed request rejects", async () => {
    answer(new Response("x", { status: 404 }));
    await expect(fetchOptionalBytes(URL)).resolves.toBeNull();
    answer(new TypeError("Load failed"));
    await expect(fetchOptionalBytes(URL)).rejects.toThrow("Load failed");
  });
});
