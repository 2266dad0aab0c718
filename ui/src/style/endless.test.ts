import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

// Every animation that runs for ever takes its play state from --endless, so
// that it rests while the window lacks the focus: painted on the processor,
// one such animation alone costs a good share of a core.
const STYLE = dirname(fileURLToPath(import.meta.url));

const ENDLESS = /animation[\w-]*\s*:[^;}]*\binfinite\b[^;}]*/g;

function endlessDeclarations(): string[] {
  return readdirSync(STYLE)
    .filter((name) => name.endsWith(".css"))
    .flatMap((name) =>
      [...readFileSync(join(STYLE, name), "utf8").matchAll(ENDLESS)].map((m) => `${name}: ${m[0]}`),
    );
}

describe("the stylesheet's endless animations", () => {
  it("all rest with the window's focus", () => {
    const found = endlessDeclarations();
    expect(found.length).toBeGreaterThanOrEqual(7);
    expect(found.filter((d) => !d.includes("var(--endless)"))).toEqual([]);
  });
});
