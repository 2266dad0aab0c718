// Keyboard focus across redraws: a view that replaces its markup gives the
// focus back to the control drawn in place of the one that had it, and keeps
// its scroll place, so the next Tab goes on from there and not from the top.

const FOCUSABLE =
  "a[href], button:not([disabled]), input:not([disabled]), select:not([disabled])," +
  ' textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** What under root takes the focus by Tab, in document order. */
export function focusables(root: ParentNode): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => el.getClientRects().length > 0 && !el.closest("[inert]"),
  );
}

/** How a control is found again in markup drawn anew. */
export interface FocusMark {
  id: string;
  /** Role, label and game: what a member hears of it, and what it acts on. */
  name: string;
  /** Place among the controls of the same name. */
  nth: number;
  /** The game or item it belongs to, and its place among that one's controls. */
  owner: string;
  nthOfOwner: number;
}

function labelOf(el: HTMLElement): string {
  const label = el.getAttribute("aria-label") ?? el.getAttribute("alt") ?? el.textContent ?? "";
  return label.replace(/\s+/g, " ").trim();
}

const ownerOf = (el: HTMLElement) => el.closest<HTMLElement>("[data-slug]")?.dataset.slug ?? "";
// The game is part of the name: a row of another game moved into the place is no twin.
const nameOf = (el: HTMLElement) =>
  `${el.getAttribute("role") ?? el.tagName.toLowerCase()}|${labelOf(el)}|${ownerOf(el)}`;

function controls(root: ParentNode): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)];
}

export function markOf(root: HTMLElement, el: HTMLElement): FocusMark {
  const all = controls(root);
  const name = nameOf(el);
  const owner = ownerOf(el);
  return {
    id: el.id,
    name,
    nth: all.filter((c) => nameOf(c) === name).indexOf(el),
    owner,
    nthOfOwner: all.filter((c) => ownerOf(c) === owner).indexOf(el),
  };
}

/**
 * The control that stands for the marked one in root's current markup: the
 * one with its id, else the one of its name at its place, else the control at
 * its place among those of its game. One that cannot take the focus now (a
 * Pause button disabled by the pause) yields to the next control after it.
 */
export function twinOf(root: HTMLElement, mark: FocusMark, skip?: Element): HTMLElement | null {
  const outside = (el: Element) => !skip?.contains(el);
  const all = controls(root).filter(outside);
  // By id even when disabled, so that the focus can go on from its place.
  const byId = mark.id
    ? [...root.querySelectorAll<HTMLElement>("[id]")].find((el) => el.id === mark.id && outside(el))
    : undefined;
  const found =
    byId ??
    all.filter((c) => nameOf(c) === mark.name)[mark.nth] ??
    all.filter((c) => ownerOf(c) === mark.owner)[mark.nthOfOwner];
  if (!found) return null;
  const usable = focusables(root).filter(outside);
  if (usable.includes(found)) return found;
  const after = (c: HTMLElement) => found.compareDocumentPosition(c) & Node.DOCUMENT_POSITION_FOLLOWING;
  return usable.find(after) ?? null;
}

function scrollPlaces(root: HTMLElement): Array<{ key: string; top: number; left: number }> {
  const places = [{ key: "", top: root.scrollTop, left: root.scrollLeft }];
  for (const el of root.querySelectorAll<HTMLElement>("*")) {
    if (!el.scrollTop && !el.scrollLeft) continue;
    places.push({ key: keyOf(root, el), top: el.scrollTop, left: el.scrollLeft });
  }
  return places;
}

// A scroller is known again by its id, else by its classes and place among those.
function keyOf(root: HTMLElement, el: HTMLElement): string {
  if (el.id) return "#" + el.id;
  const classes = el.getAttribute("class") ?? "";
  return `.${classes}@${[...root.getElementsByClassName(classes)].indexOf(el)}`;
}

function scrollerOf(root: HTMLElement, key: string): HTMLElement | null {
  if (!key) return root;
  if (key.startsWith("#")) return root.querySelector<HTMLElement>(`#${CSS.escape(key.slice(1))}`);
  const at = key.lastIndexOf("@");
  const classes = key.slice(1, at);
  return (root.getElementsByClassName(classes)[Number(key.slice(at + 1))] as HTMLElement) ?? null;
}

/**
 * Runs `draw`, which replaces root's markup, and then gives the focus to the
 * twin of the control under root that had it and restores the scroll places.
 */
export function keepFocus(root: HTMLElement, draw: () => void): void {
  const active = document.activeElement;
  const within = active instanceof HTMLElement && active !== root && root.contains(active);
  const mark = within ? markOf(root, active) : null;
  const places = scrollPlaces(root);
  draw();
  for (const { key, top, left } of places) {
    const el = scrollerOf(root, key);
    if (!el) continue;
    el.scrollTop = top;
    el.scrollLeft = left;
  }
  if (!mark || !within || active.isConnected) return;
  twinOf(root, mark)?.focus({ preventScroll: true });
}
