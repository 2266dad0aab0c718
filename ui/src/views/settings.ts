// Placeholder until this view is built: its heading only.

import type { Me } from "../types";
import { html, setMarkup } from "../util/html";

export function renderSettings(ma: HTMLElement, _account: Me): void {
  setMarkup(ma, html`<div class="tab-view view-enter"><div class="tab-header"><h1>Settings</h1></div></div>`);
}
