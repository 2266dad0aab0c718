import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";

import { mocLooksReadable } from "./moc-check";

const SAMPLE = new URL(
  "../../node_modules/live2dcubismcore/characters/haru_greeter_pro_jp/runtime/haru_greeter_t03.moc3",
  import.meta.url,
);
const genuine = (): ArrayBuffer => new Uint8Array(readFileSync(SAMPLE)).buffer;

function changed(edit: (view: DataView) => void): ArrayBuffer {
  const bytes = genuine();
  edit(new DataView(bytes));
  return bytes;
}

function noise(length: number, seed = 7): Uint8Array {
  const out = new Uint8Array(length);
  for (let i = 0; i < length; i++) out[i] = (seed = (seed * 1103515245 + 12345) >>> 0) >>> 24;
  return out;
}

function withHeader(body: Uint8Array): ArrayBuffer {
  const bytes = new Uint8Array(8 + body.length);
  bytes.set([0x4d, 0x4f, 0x43, 0x33, 1, 0, 0, 0]);
  bytes.set(body, 8);
  return bytes.buffer;
}

describe("mocLooksReadable", () => {
  it("accepts the genuine sample model", () => {
    expect(mocLooksReadable(genuine(), 4)).toBe(true);
  });

  it.each<[string, () => ArrayBuffer]>([
    ["random bytes", () => noise(4000).buffer as ArrayBuffer],
    ["a MOC3 header with garbage behind it", () => withHeader(noise(4000))],
    ["a MOC3 header and a few bytes", () => withHeader(noise(10))],
    ["a newer moc version than the Core reads", () => changed((v) => v.setUint8(4, 5))],
    ["a section past the end of the file", () => changed((v) => v.setUint32(64 + 4 * 50, 1 << 30, true))],
    ["sections out of order", () => changed((v) => v.setUint32(64 + 4 * 10, 800, true))],
    ["a used section after an unused one", () => changed((v) => v.setUint32(64 + 4 * 3, 0, true))],
    ["the file cut short", () => genuine().slice(0, 200_000)],
    ["an element count beyond the file", () => changed((v) => v.setUint32(v.getUint32(64, true) + 8, 1e9, true))],
  ])("refuses %s", (_, bytes) => {
    expect(mocLooksReadable(bytes(), 4)).toBe(false);
  });
});
