// Markup built only from escaped text: every interpolated value is escaped,
// except markup that this same helper built (a Markup value).

import { escapeHtml } from "./escape";

export class Markup {
  constructor(readonly text: string) {}
  toString(): string {
    return this.text;
  }
}

type Part = Markup | string | number | boolean | null | undefined | readonly Part[];

function render(value: Part): string {
  if (value === null || value === undefined || value === false) return "";
  if (value instanceof Markup) return value.text;
  if (Array.isArray(value)) return value.map(render).join("");
  return escapeHtml(value);
}

/** html`<p>${text}</p>`: strings are escaped, Markup values and arrays of them are kept. */
export function html(strings: TemplateStringsArray, ...values: Part[]): Markup {
  let out = strings[0];
  for (let i = 0; i < values.length; i++) out += render(values[i]) + strings[i + 1];
  return new Markup(out);
}

/** Markup from a fixed text of the program itself (icons, entities); never from data. */
export function trusted(text: string): Markup {
  return new Markup(text);
}

/** Replaces an element's content with markup built by `html`. */
export function setMarkup(el: Element, markup: Markup): void {
  el.innerHTML = markup.text;
}
