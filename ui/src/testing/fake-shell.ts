// Stand-ins for the program's window.__BRINDLEMOTH__ and the web view's local
// storage, for unit tests that run without a page.

import { vi } from "vitest";

import type { ShellInterface } from "../shell-interface";

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

/** Records calls, answers from a table (a value, or a function of the arguments that may
 * return a promise or throw), and delivers events to the handlers it was given. */
export function fakeShell(answers: Record<string, Answer> = {}) {
  const calls: Array<[string, unknown]> = [];
  const handlers = new Map<string, Array<(p: unknown) => void>>();
  const shell: ShellInterface = {
    invoke: vi.fn(async (cmd: string, args?: unknown) => {
      calls.push([cmd, args]);
      if (!(cmd in answers)) throw `Command ${cmd} not found`;
      const answer = answers[cmd];
      return typeof answer === "function" ? answer(args as Record<string, unknown>) : answer;
    }),
    listen: vi.fn(async (event: string, handler: (p: unknown) => void) => {
      handlers.set(event, [...(handlers.get(event) ?? []), handler]);
      return () => {
        handlers.set(event, (handlers.get(event) ?? []).filter((h) => h !== handler));
      };
    }),
    convertFileSrc: (path: string, scheme = "asset") =>
      `${scheme}://localhost/${encodeURIComponent(path)}`,
    defaultInstallRoot: "/home/member/BrindlemothGames",
    siteUrl: "https://site.example",
  };
  const emit = (event: string, payload: unknown) =>
    (handlers.get(event) ?? []).forEach((h) => h(payload));
  const named = (cmd: string) => calls.filter(([c]) => c === cmd).map(([, a]) => a);
  return { shell, calls, emit, named, answers };
}

export class MemoryStorage {
  private items = new Map<string, string>();
  getItem(k: string) {
    return this.items.has(k) ? this.items.get(k)! : null;
  }
  setItem(k: string, v: string) {
    this.items.set(k, String(v));
  }
  removeItem(k: string) {
    this.items.delete(k);
  }
  has(k: string) {
    return this.items.has(k);
  }
}

/** Installs a fresh stand-in shell and an empty storage as the page's globals
 * (on the document's own window where a DOM environment provides one). */
export function stubPage(answers: Record<string, Answer> = {}) {
  const fake = fakeShell(answers);
  if (typeof document !== "undefined") {
    Object.defineProperty(window, "__BRINDLEMOTH__", { value: fake.shell, configurable: true });
    localStorage.clear();
    return { ...fake, storage: localStorage as Pick<Storage, "getItem" | "setItem" | "removeItem"> };
  }
  const storage = new MemoryStorage();
  vi.stubGlobal("window", { __BRINDLEMOTH__: fake.shell });
  vi.stubGlobal("localStorage", storage);
  return { ...fake, storage };
}
