// Clean-ups that go together: the listeners and timers of something shown for
// a while (a view, a dialog, a screen), all removed at once when it goes.

export class Cleanups {
  private pending: Array<() => void> = [];

  add(cleanup: () => void): void {
    this.pending.push(cleanup);
  }

  listen(
    target: EventTarget,
    type: string,
    handler: (event: Event) => void,
    options?: boolean | AddEventListenerOptions,
  ): void {
    target.addEventListener(type, handler, options);
    this.add(() => target.removeEventListener(type, handler, options));
  }

  interval(handler: () => void, ms: number): void {
    const id = window.setInterval(handler, ms);
    this.add(() => window.clearInterval(id));
  }

  timeout(handler: () => void, ms: number): void {
    const id = window.setTimeout(handler, ms);
    this.add(() => window.clearTimeout(id));
  }

  frame(handler: () => void): void {
    const id = requestAnimationFrame(handler);
    this.add(() => cancelAnimationFrame(id));
  }

  /** Runs every clean-up added so far, each once; later ones wait for the next run. */
  run(): void {
    const running = this.pending;
    this.pending = [];
    for (const cleanup of running) cleanup();
  }
}
