import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

// The interface is one stack of folders: a module imports from its own layer
// or the layers below it, never above, and no chain of imports comes back to
// the module it started from.
const LAYERS: readonly string[][] = [
  ["util", "bridge.ts", "types.ts", "settings.ts", "shell-interface.ts", "testing", "assets", "style"],
  ["store"],
  ["components"],
  ["views", "sprites", "live2d"],
  ["shell"],
  ["main.ts"],
];

const SRC = dirname(fileURLToPath(import.meta.url));
const SPECIFIERS = [
  /^\s*(?:import|export)\s[^;]*?\sfrom\s*["']([^"']+)["']/gm,
  /^\s*import\s*["']([^"']+)["']/gm,
  /\bimport\(\s*["']([^"']+)["']\s*\)/g,
];

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.(ts|js)$/.test(entry.name) && !entry.name.endsWith(".d.ts") ? [path] : [];
  });
}

function layerOf(file: string): number {
  const top = relative(SRC, file).split("/")[0];
  return LAYERS.findIndex((names) => names.includes(top));
}

// The file a relative specifier names, or null for packages.
function target(from: string, specifier: string): string | null {
  if (!specifier.startsWith(".")) return null;
  const base = resolve(dirname(from), specifier);
  for (const path of [base, `${base}.ts`, `${base}.js`, join(base, "index.ts")]) {
    if (existsSync(path) && statSync(path).isFile()) return path;
  }
  return base;
}

function importsOf(file: string): string[] {
  const text = readFileSync(file, "utf8");
  const found = new Set<string>();
  for (const pattern of SPECIFIERS) {
    for (const match of text.matchAll(pattern)) {
      const path = target(file, match[1]);
      if (path) found.add(path);
    }
  }
  return [...found];
}

function graph(): Map<string, string[]> {
  const files = sourceFiles(SRC).filter((f) => !/\.test\.ts$/.test(f));
  return new Map(files.map((f) => [f, importsOf(f).filter((t) => t.startsWith(SRC))]));
}

// Every import chain that leads back to its start, as a list of files.
function cycles(edges: Map<string, string[]>): string[][] {
  const found: string[][] = [];
  const state = new Map<string, "open" | "done">();
  const stack: string[] = [];
  const visit = (file: string) => {
    state.set(file, "open");
    stack.push(file);
    for (const next of edges.get(file) ?? []) {
      if (state.get(next) === "open") found.push(stack.slice(stack.indexOf(next)).concat(next));
      else if (!state.has(next)) visit(next);
    }
    stack.pop();
    state.set(file, "done");
  };
  for (const file of edges.keys()) if (!state.has(file)) visit(file);
  return found;
}

const name = (file: string) => relative(SRC, file);

describe("the interface's imports", () => {
  const edges = graph();

  it("place every module in a layer", () => {
    expect([...edges.keys()].filter((f) => layerOf(f) < 0).map(name)).toEqual([]);
  });

  it("never climb the stack", () => {
    const upward = [...edges].flatMap(([from, targets]) =>
      targets.filter((to) => layerOf(to) > layerOf(from)).map((to) => `${name(from)} → ${name(to)}`),
    );
    expect(upward).toEqual([]);
  });

  it("never close a circle", () => {
    expect(cycles(edges).map((c) => c.map(name).join(" → "))).toEqual([]);
  });
});
