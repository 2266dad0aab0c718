// What the member's hand is on: a pointer pressed and not yet released, or a
// select whose menu is open. A drawing made under either takes the press's
// release or the menu's choice away from the control (a select replaced while
// its menu closes ends the web process), so drawings wait for the release.

interface Hold {
  kind: "press" | "menu";
  el: Element;
}

let hold: Hold | null = null;
const waiting = new Set<() => void>();
let watching = false;

function release(h: Hold): void {
  if (hold !== h) return;
  hold = null;
  const due = [...waiting];
  waiting.clear();
  for (const run of due) run();
}

// After the current task: the click that the release makes is dispatched first,
// on the control as it was pressed. A message is a task of its own that no timer
// throttling or paused clock holds back.
const nextTask = new MessageChannel();
const releasing = new Set<Hold>();
nextTask.port1.onmessage = () => {
  const held = [...releasing];
  releasing.clear();
  for (const h of held) release(h);
};
const releaseSoon = (h: Hold | null) => {
  if (!h) return;
  releasing.add(h);
  nextTask.port2.postMessage(null);
};

// Keys that open a focused select's menu.
const opensMenu = (e: KeyboardEvent) =>
  e.key === " " || (e.altKey && (e.key === "ArrowDown" || e.key === "ArrowUp"));

function watch(): void {
  if (watching) return;
  watching = true;
  const on = (type: string, handler: (e: Event) => void) =>
    document.addEventListener(type, handler, { capture: true });
  on("pointerdown", (e) => {
    const target = e.target instanceof Element ? e.target : document.documentElement;
    const select = target.closest("select");
    hold = select ? { kind: "menu", el: select } : { kind: "press", el: target };
  });
  for (const type of ["pointerup", "pointercancel"]) {
    on(type, () => {
      if (hold?.kind === "press") releaseSoon(hold);
    });
  }
  // An open menu takes all input: its select's change or blur, or any key
  // reaching the page, tells that it closed.
  const menuEnds = (e: Event) => {
    const inside = e.target instanceof Node && hold?.el.contains(e.target);
    if (hold?.kind === "menu" && (e.type === "keydown" || inside)) releaseSoon(hold);
  };
  for (const type of ["change", "focusout"]) on(type, menuEnds);
  on("keydown", (e) => {
    menuEnds(e);
    const target = e.target;
    if (target instanceof HTMLSelectElement && opensMenu(e as KeyboardEvent)) {
      hold = { kind: "menu", el: target };
    }
  });
}

/** Starts following the member's presses and menus (once per page). */
export function watchHolds(): void {
  watch();
}

/** Whether a press or an open menu is under way. */
export function isHeld(): boolean {
  return hold !== null;
}

/**
 * Runs `run` once nothing is held: at once when nothing is, else after the
 * release. Answers a function that drops it.
 */
export function whenReleased(run: () => void): () => void {
  watch();
  if (!hold) {
    run();
    return () => {};
  }
  waiting.add(run);
  return () => waiting.delete(run);
}
