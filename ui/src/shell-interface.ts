// The desktop shell's script interface, injected by the program at document start.

export type Unlisten = () => Promise<unknown> | void;

export interface ShellInterface {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  convertFileSrc(path: string, scheme?: string): string;
  /** The default install root: ~/BrindlemothGames made absolute. */
  defaultInstallRoot: string;
  /** The publisher's site: pairing, upgrade and download pages live there. */
  siteUrl: string;
}

declare global {
  interface Window {
    __BRINDLEMOTH__: ShellInterface;
  }
}

export function shell(): ShellInterface {
  return window.__BRINDLEMOTH__;
}
