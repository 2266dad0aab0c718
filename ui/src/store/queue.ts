// Runs one item at a time, first in first out; the next starts only after the
// run of the active one settled, however it ended.

export class Queue<T> {
  items: T[] = [];
  active: T | null = null;
  private running = false;

  constructor(private readonly runOne: (item: T) => Promise<unknown>) {}

  add(item: T): void {
    if (this.isActive(item) || this.isQueued(item)) return;
    this.items.push(item);
    void this.pump();
  }

  /** Queues an item even while it is the active one, to run again once that run settled. */
  addAgain(item: T): void {
    if (this.isQueued(item)) return;
    this.items.push(item);
    void this.pump();
  }

  remove(item: T): void {
    this.items = this.items.filter((i) => i !== item);
  }

  isQueued(item: T): boolean {
    return this.items.includes(item);
  }

  isActive(item: T): boolean {
    return this.running && this.active === item;
  }

  queued(): T[] {
    return [...this.items];
  }

  async pump(): Promise<void> {
    if (this.running) return;
    const next = this.items.shift();
    if (next === undefined) return;
    this.running = true;
    this.active = next;
    try {
      await this.runOne(next);
    } catch {
      // A failed run is the run function's to record; the queue goes on.
    } finally {
      this.running = false;
      this.active = null;
    }
    void this.pump();
  }
}
