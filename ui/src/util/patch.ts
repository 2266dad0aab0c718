// A view drawn again over what it shows: only the nodes that differ change,
// so a control the new markup still holds keeps its node, and with it the
// focus, a press under way, an open menu and its scroll place.

import type { Markup } from "./html";

/** How a node is known again among its siblings: its tag, and its id or game. */
function keyOf(node: Node): string | null {
  if (!(node instanceof Element)) return null;
  if (node.id) return node.tagName + "#" + node.id;
  const slug = node.getAttribute("data-slug");
  if (slug === null) return null;
  return node.tagName + "@" + slug + "|" + (node.getAttribute("data-act") ?? "");
}

const sameKind = (a: Node, b: Node) =>
  a.nodeType === b.nodeType && a.nodeName === b.nodeName && keyOf(a) === keyOf(b);

function patchAttributes(old: Element, fresh: Element): void {
  for (const { name } of [...old.attributes]) {
    // A style that the markup does not set is the script's (a picture, a painted bar).
    if (name === "style" && !fresh.hasAttribute("style")) continue;
    if (!fresh.hasAttribute(name)) old.removeAttribute(name);
  }
  for (const { name, value } of [...fresh.attributes]) {
    if (old.getAttribute(name) !== value) old.setAttribute(name, value);
  }
}

function patchNode(old: Node, fresh: Node): void {
  if (!(old instanceof Element) || !(fresh instanceof Element)) {
    if (old.nodeValue !== fresh.nodeValue) old.nodeValue = fresh.nodeValue;
    return;
  }
  patchAttributes(old, fresh);
  // Content the script goes on drawing after the markup (a strip filled as it scrolls).
  if (old.hasAttribute("data-patch-keep")) return;
  patchChildren(old, fresh);
  // A select shows the option its markup selects, as a drawing anew would.
  if (old instanceof HTMLSelectElement) {
    const chosen = [...old.options].find((o) => o.hasAttribute("selected")) ?? old.options[0];
    if (chosen && !chosen.selected) chosen.selected = true;
  }
}

function patchChildren(parent: Node, next: Node): void {
  const old = [...parent.childNodes];
  const keyed = new Map<string, Node>();
  for (const node of old) {
    const key = keyOf(node);
    if (key && !keyed.has(key)) keyed.set(key, node);
  }
  const used = new Set<Node>();
  let from = 0; // unkeyed nodes are matched in order
  let cursor: Node | null = parent.firstChild;
  for (const fresh of [...next.childNodes]) {
    const key = keyOf(fresh);
    let match: Node | undefined;
    if (key) {
      const found = keyed.get(key);
      if (found && !used.has(found) && sameKind(found, fresh)) match = found;
    } else {
      for (let i = from; i < old.length; i++) {
        if (!used.has(old[i]) && keyOf(old[i]) === null && sameKind(old[i], fresh)) {
          match = old[i];
          from = i + 1;
          break;
        }
      }
    }
    if (!match) {
      parent.insertBefore(fresh, cursor);
      continue;
    }
    used.add(match);
    patchNode(match, fresh);
    if (match === cursor) cursor = cursor.nextSibling;
    else parent.insertBefore(match, cursor);
  }
  // Everything from the cursor on was not matched: every matched node stands before it.
  while (cursor) {
    const next = cursor.nextSibling;
    parent.removeChild(cursor);
    cursor = next;
  }
}

/** Brings el's content to `markup`, changing only what differs. */
export function patchMarkup(el: Element, markup: Markup): void {
  const holder = document.createElement("template");
  holder.innerHTML = markup.text;
  patchChildren(el, holder.content);
}

/** Brings the element itself to the one element of `markup`, changing only what differs. */
export function patchElement(el: Element, markup: Markup): void {
  const holder = document.createElement("template");
  holder.innerHTML = markup.text;
  const fresh = holder.content.firstElementChild;
  if (!fresh) return;
  if (sameKind(el, fresh)) patchNode(el, fresh);
  else el.replaceWith(fresh);
}
