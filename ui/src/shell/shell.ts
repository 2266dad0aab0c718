// The application's frame: narrow-window top bar, sidebar with the tabs, badges,
// tier chip, upsell and account row, and the main area the views draw into.

import logoUrl from "../assets/logo.png";
import { TABS } from "../components/tabs";
import type { Me } from "../types";
import { onEnterOrSpace } from "../util/dom";
import { html, setMarkup } from "../util/html";
import { setShellHooks } from "../util/nav";
import { priceLabel } from "../util/text";

export interface ShellHandlers {
  onNavigate: (tabId: string) => void;
  onRefresh: () => void;
  onLogout: () => void;
  onUpgrade: () => void;
}

export interface ShellHandles {
  ma: HTMLElement;
  setActive: (tabId: string) => void;
  setUpdates: (count: number) => void;
  setDownloads: (count: number) => void;
  setTier: (account: Me) => void;
}

const tierText = (account: Me) => priceLabel(account.tier) + " tier";

function navItems() {
  let group = "";
  return TABS.map((tab) => {
    const label = tab.group !== group ? html`<li class="nav-group-label">${tab.group}</li>` : null;
    group = tab.group;
    const badge =
      tab.id === "updates" || tab.id === "downloads"
        ? html`<span class="nav-badge" id="nav-badge-${tab.id}" hidden></span>`
        : null;
    return html`${label}<li class="nav-item" data-nav="${tab.id}" role="button" tabindex="0">
        <span class="nav-icon">${tab.icon}</span><span class="nav-label">${tab.label}</span>${badge}
      </li>`;
  });
}

export function mountShell(root: HTMLElement, account: Me, handlers: ShellHandlers): ShellHandles {
  setMarkup(
    root,
    html`<div class="app-shell">
      <header class="mobile-topbar" id="mtb">
        <img class="mobile-topbar-logo" src="${logoUrl}" alt="Brindlemoth" />
        <span class="tier-chip" id="m-tier">${tierText(account)}</span>
        <button class="upsell-hint mobile-upsell" id="m-upgrade" hidden></button>
        <button class="btn-ghost btn-sm refresh-btn" id="m-refresh">↻</button>
      </header>
      <nav class="sidebar" id="sb">
        <div class="sidebar-brand">
          <img class="sidebar-logo-img" src="${logoUrl}" alt="Brindlemoth" />
          <div class="sidebar-brand-text">
            <span class="sidebar-brand-name">Brindlemoth</span>
            <span class="sidebar-brand-sub">Launcher</span>
          </div>
        </div>
        <ul class="sidebar-nav">${navItems()}</ul>
        <div class="sidebar-footer">
          <div class="tier-row">
            <span class="tier-chip" id="tier-chip">${tierText(account)}</span>
            <button class="btn-ghost btn-sm refresh-btn" id="refresh-btn">↻ Refresh</button>
          </div>
          <button class="upsell-hint" id="upgrade-btn" hidden></button>
          <div class="account-row">
            <span class="account-name" title="${account.name}">${account.name}</span>
            <button class="btn-ghost btn-sm" id="logout-btn">Log out</button>
          </div>
        </div>
      </nav>
      <main class="main-area" id="ma"></main>
    </div>`,
  );
  const byId = (id: string) => root.querySelector<HTMLElement>("#" + id)!;
  const items = [...root.querySelectorAll<HTMLElement>(".nav-item")];
  for (const item of items) {
    const open = () => handlers.onNavigate(item.dataset.nav ?? "");
    item.addEventListener("click", open);
    onEnterOrSpace(item, open);
  }
  for (const id of ["refresh-btn", "m-refresh"]) byId(id).addEventListener("click", handlers.onRefresh);
  for (const id of ["upgrade-btn", "m-upgrade"]) byId(id).addEventListener("click", handlers.onUpgrade);
  byId("logout-btn").addEventListener("click", handlers.onLogout);

  const setBadge = (id: string) => (n: number) => {
    const badge = byId(id);
    badge.hidden = !(n > 0);
    badge.textContent = n > 0 ? String(n) : "";
  };
  const handles: ShellHandles = {
    ma: byId("ma"),
    setActive: (tabId) => {
      for (const item of items) item.classList.toggle("active", item.dataset.nav === tabId);
    },
    setUpdates: setBadge("nav-badge-updates"),
    setDownloads: setBadge("nav-badge-downloads"),
    setTier: (a) => {
      byId("tier-chip").textContent = tierText(a);
      byId("m-tier").textContent = tierText(a);
    },
  };
  setShellHooks(handles.setActive, handlers.onNavigate);
  return handles;
}

export function lockedText(n: number): string {
  return `🔒 ${n} game${n === 1 ? "" : "s"} locked — upgrade →`;
}

/** Shows the upsell on both upgrade buttons while some games are locked. */
export function setLockedCount(root: ParentNode, n: number): void {
  for (const id of ["upgrade-btn", "m-upgrade"]) {
    const button = root.querySelector<HTMLElement>("#" + id);
    if (!button) continue;
    if (n > 0) button.textContent = lockedText(n);
    button.hidden = !(n > 0);
  }
}
