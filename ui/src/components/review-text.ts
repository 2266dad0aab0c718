// The markup of a review's text: emotes, spoilers and links become elements,
// everything else is escaped text, and line feeds become line breaks.

import { html, type Markup } from "../util/html";
import { emoteUrl } from "./emotes";

const EMOTE = /:([A-Za-z0-9_]+):/y;
const SPOILER = /\|\|(.+?)\|\|/y;
const LINK = /https?:\/\/\S*/y;

function tokenAt(line: string, at: number): { markup: Markup; length: number } | null {
  EMOTE.lastIndex = at;
  let m = EMOTE.exec(line);
  if (m) {
    const name = m[1];
    const label = ":" + name + ":";
    return {
      markup: html`<img class="emote" src="${emoteUrl(name)}" alt="${label}" title="${label}" loading="lazy">`,
      length: m[0].length,
    };
  }
  SPOILER.lastIndex = at;
  m = SPOILER.exec(line);
  if (m) {
    return {
      markup: html`<span class="hx-spoiler" tabindex="0" title="Spoiler — hover to reveal">${m[1]}</span>`,
      length: m[0].length,
    };
  }
  LINK.lastIndex = at;
  m = LINK.exec(line);
  if (m) {
    return {
      markup: html`<a href="${m[0]}" target="_blank" rel="noreferrer">${m[0]}</a>`,
      length: m[0].length,
    };
  }
  return null;
}

function lineHtml(line: string): Markup {
  const parts: Array<Markup | string> = [];
  let plain = "";
  for (let at = 0; at < line.length; ) {
    const token = tokenAt(line, at);
    if (!token) {
      plain += line[at];
      at += 1;
      continue;
    }
    parts.push(plain, token.markup);
    plain = "";
    at += token.length;
  }
  parts.push(plain);
  return html`${parts}`;
}

export function reviewTextHtml(text: unknown): Markup {
  const lines = String(text ?? "")
    .split("\n")
    .map((line, i, all) => (i < all.length - 1 ? line.replace(/\r$/, "") : line));
  const out: Markup[] = [];
  lines.forEach((line, i) => {
    if (i > 0) out.push(html`<br>`);
    out.push(lineHtml(line));
  });
  return html`${out}`;
}
