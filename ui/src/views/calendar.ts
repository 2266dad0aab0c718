// Placeholder until this view is built: its heading only.

import { html, setMarkup } from "../util/html";

export function renderCalendar(ma: HTMLElement): void {
  setMarkup(ma, html`<div class="tab-view view-enter"><div class="tab-header"><h1>Calendar</h1></div></div>`);
}
