import { describe, expect, it } from "vitest";

import { signsOut } from "./boot";
import { lockedText } from "./shell";

describe("signsOut", () => {
  it.each([
    ["HTTP status client error (401 Unauthorized) for url (http://x/me)", true],
    ["status 401", true],
    ["Unauthorized", true],
    ["token UNAUTHORIZED by service", true],
    ["not logged in", false],
    ["HTTP status server error (503 Service Unavailable)", false],
    ["error sending request: connection refused", false],
  ])("%s: %s", (text, want) => expect(signsOut(text)).toBe(want));
});

describe("lockedText", () => {
  it.each([
    [1, "🔒 1 game locked — upgrade →"],
    [2, "🔒 2 games locked — upgrade →"],
    [12, "🔒 12 games locked — upgrade →"],
  ])("%d", (n, want) => expect(lockedText(n)).toBe(want));
});
