// Browser tests of the built interface: Debian's Chromium driven by playwright-core,
// the built page served on loopback, and a stand-in for the desktop shell's script
// interface that the test answers from Node. The stand-in lives behind an exposed
// binding, so its state survives page reloads.

import { createServer, type Server } from "node:http";
import { readFile, stat } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { chromium, type Browser, type BrowserContext, type Locator, type Page } from "playwright-core";

const CHROMIUM = process.env.BM_CHROMIUM ?? "/usr/bin/chromium";
const DIST = process.env.BM_UI_DIST ?? join(import.meta.dirname, "..", "dist");

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".webp": "image/webp",
  ".svg": "image/svg+xml",
  ".json": "application/json",
  ".woff2": "font/woff2",
};

/** Serves the built page as the program does: any path that names no file answers index.html. */
export async function serveDist(dist = DIST): Promise<{ origin: string; close(): Promise<void> }> {
  const server: Server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname));
    let file = join(dist, path);
    if (!file.startsWith(dist) || !(await stat(file).then((s) => s.isFile(), () => false))) {
      file = join(dist, "index.html");
    }
    const body = await readFile(file);
    res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
    res.end(body);
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const address = server.address();
  const port = typeof address === "object" && address ? address.port : 0;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise<void>((ok) => server.close(() => ok())),
  };
}

let browser: Browser | null = null;

export async function launchBrowser(): Promise<Browser> {
  browser ??= await chromium.launch({
    executablePath: CHROMIUM,
    args: [
      "--no-sandbox",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-quic",
      "--use-angle=swiftshader",
      "--enable-unsafe-swiftshader",
    ],
  });
  return browser;
}

export async function closeBrowser(): Promise<void> {
  await browser?.close();
  browser = null;
}

export type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

/** Thrown by a handler to make the command fail with exactly this error text. */
export class CommandError extends Error {}

// Runs in the page before any of its scripts, on every load.
function standInScript({ installRoot, siteUrl }: { installRoot: string; siteUrl: string }): void {
  const handlers = new Map<number, { event: string; handler: (p: unknown) => void }>();
  let next = 1;
  const send = (window as unknown as Record<string, (c: string, a: unknown) => Promise<string>>)
    .__bmStandIn;
  function invoke(cmd: string, args?: unknown): Promise<unknown> {
    return send(String(cmd), args === undefined ? {} : args).then((text) => {
      const answer = JSON.parse(text) as { ok: boolean; value?: unknown; error?: string };
      if (answer.ok) return answer.value === undefined ? null : answer.value;
      throw String(answer.error);
    });
  }
  async function listen(event: string, handler: (p: unknown) => void) {
    const id = next++;
    handlers.set(id, { event: String(event), handler });
    await invoke("plugin:event|listen", { event: String(event), handler: id });
    return () => {
      handlers.delete(id);
      return invoke("plugin:event|unlisten", { event: String(event), eventId: id });
    };
  }
  const api = {
    invoke,
    listen,
    convertFileSrc: (path: string, scheme?: string) =>
      (scheme || "asset") + "://localhost/" + encodeURIComponent(path),
    defaultInstallRoot: installRoot,
    siteUrl,
  };
  Object.defineProperty(api, "__emit", {
    value(event: string, payload: unknown) {
      for (const { event: name, handler } of Array.from(handlers.values())) {
        if (name === event) handler(payload);
      }
    },
  });
  Object.defineProperty(window, "__BRINDLEMOTH__", { value: Object.freeze(api) });
}

/**
 * The stand-in desktop shell of one page. Commands without a handler fail with
 * "no stand-in for <cmd>", so a test sees every call it did not expect.
 */
export class StandInBridge {
  readonly calls: Call[] = [];
  private handlers = new Map<string, Handler>();
  private waiters: Array<() => void> = [];
  page!: Page;

  constructor(
    readonly installRoot = "/home/member/BrindlemothGames",
    readonly siteUrl = "https://site.example",
  ) {
    this.on("plugin:event|listen", () => 1);
    this.on("plugin:event|unlisten", () => null);
  }

  /** Answers cmd with the handler's value (or its CommandError text). */
  on(cmd: string, handler: Handler | unknown): this {
    this.handlers.set(cmd, typeof handler === "function" ? (handler as Handler) : () => handler);
    return this;
  }

  callsOf(cmd: string): Call[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  /** Resolves once `count` calls of cmd were made (counting those already made). */
  async waitForCalls(cmd: string, count = 1): Promise<Call[]> {
    while (this.callsOf(cmd).length < count) {
      await new Promise<void>((ok) => this.waiters.push(ok));
    }
    return this.callsOf(cmd);
  }

  /** Sends a native event to every listener of the page. */
  emit(event: string, payload: unknown): Promise<void> {
    return this.page.evaluate(
      ([e, p]) => (window.__BRINDLEMOTH__ as unknown as { __emit(e: string, p: unknown): void }).__emit(e, p),
      [event, payload] as const,
    );
  }

  async answer(cmd: string, args: Record<string, unknown>): Promise<string> {
    this.calls.push({ cmd, args });
    for (const wake of this.waiters.splice(0)) wake();
    const handler = this.handlers.get(cmd);
    if (!handler) return JSON.stringify({ ok: false, error: `no stand-in for ${cmd}` });
    try {
      return JSON.stringify({ ok: true, value: (await handler(args)) ?? null });
    } catch (err) {
      const text = err instanceof Error ? err.message : String(err);
      return JSON.stringify({ ok: false, error: text });
    }
  }
}

export interface OpenOptions {
  width?: number;
  height?: number;
  /** Local storage of the page's origin before its first load. */
  storage?: Record<string, string>;
  /** Install a fake clock (page.clock) before the page loads. */
  clock?: Date | number;
}

export interface OpenedPage {
  page: Page;
  context: BrowserContext;
  bridge: StandInBridge;
  close(): Promise<void>;
}

/** Opens the built page with the given stand-in bridge. */
export async function openPage(bridge: StandInBridge, options: OpenOptions = {}): Promise<OpenedPage> {
  const server = await serveDist();
  const context = await (await launchBrowser()).newContext({
    viewport: { width: options.width ?? 1380, height: options.height ?? 880 },
    locale: "en-US",
  });
  const page = await context.newPage();
  bridge.page = page;
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await context.exposeBinding("__bmStandIn", (_source, cmd: string, args: Record<string, unknown>) =>
    bridge.answer(cmd, args),
  );
  if (options.storage) {
    await context.addInitScript((entries) => {
      if (sessionStorage.getItem("__bm_seeded")) return;
      sessionStorage.setItem("__bm_seeded", "1");
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, options.storage);
  }
  await context.addInitScript(standInScript, {
    installRoot: bridge.installRoot,
    siteUrl: bridge.siteUrl,
  });
  if (options.clock !== undefined) await page.clock.install({ time: options.clock });
  await page.goto(server.origin + "/");
  return {
    page,
    context,
    bridge,
    async close() {
      await context.close();
      await server.close();
      if (errors.length) throw new Error("errors in the page:\n" + errors.join("\n"));
    },
  };
}

/** Saves a PNG of the page under BM_SCREENSHOT_DIR (the build folder's screenshots), if set. */
export async function screenshot(page: Page, name: string): Promise<void> {
  const dir = process.env.BM_SCREENSHOT_DIR;
  // Entrances and fades are played to their end, so the picture shows the state the test reached.
  if (dir) await page.screenshot({ path: join(dir, `${name}.png`), animations: "disabled" });
}

/**
 * Picks the option of `value` as a member does: a click opens the select, the
 * arrow keys walk to the option, Enter takes it.
 */
export async function choose(select: Locator, value: string): Promise<void> {
  const { from, to } = await select.evaluate((s: HTMLSelectElement, v) => {
    return { from: s.selectedIndex, to: [...s.options].findIndex((o) => o.value === v) };
  }, value);
  if (to < 0) throw new Error(`no option "${value}"`);
  await select.click();
  const keyboard = select.page().keyboard;
  for (let i = from; i !== to; i += to > from ? 1 : -1) await keyboard.press(to > from ? "ArrowDown" : "ArrowUp");
  await keyboard.press("Enter");
}
