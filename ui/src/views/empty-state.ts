// The empty state of a list view: an icon box, a heading and one line of text.

import { TABS } from "../components/tabs";
import { html, trusted, type Markup } from "../util/html";

export const TICK_ICON = trusted(
  '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
    'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
    '<circle cx="12" cy="12" r="10"/><path d="m8 12.5 2.5 2.5L16 9.5"/></svg>',
);

/** The sidebar icon of a tab, reused where a view shows the same thing. */
export function tabIcon(id: string): Markup {
  return TABS.find((t) => t.id === id)?.icon ?? html``;
}

export function emptyStateHtml(icon: Markup, heading: string, text: string): Markup {
  return html`<div class="empty-state"><div class="empty-state-icon">${icon}</div><h3>${heading}</h3><p>${text}</p></div>`;
}
