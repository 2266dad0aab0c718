import { describe, expect, it } from "vitest";

import { cssString } from "./dom";

describe("background pictures", () => {
  it.each([
    ["https://cdn.example/a.png", '"https://cdn.example/a.png"'],
    ['x");background:red;("', '"x\\22 );background:red;(\\22 "'],
    ["a\\b\nc", '"a\\5c b\\a c"'],
  ])("%j is one CSS string", (url, want) => expect(cssString(url)).toBe(want));
});
