// Settings: install location, scanning for installed games, the account, the
// update check, the rating prompt, hidden images, clearing bookkeeping, version.

import { appVersion, openDialog } from "../bridge";
import { confirmDialog, showMessage } from "../components/dialog";
import { checkForUpdate } from "../components/self-update";
import { signOut } from "../components/sign-out";
import {
  autoUpdateEnabled,
  clearCachedState,
  defaultInstallDir,
  hideSpoilers,
  ratePromptEnabled,
  setAutoUpdate,
  setDefaultInstallDir,
  setHideSpoilers,
  setRatePrompt,
} from "../settings";
import { store } from "../store/store";
import type { Me } from "../types";
import { errorText } from "../util/errors";
import { html, setMarkup, type Markup } from "../util/html";
import { markActiveNav } from "../util/nav";
import { priceLabel } from "../util/text";

function section(heading: string, rows: Markup[]): Markup {
  return html`<section class="settings-section"><h2>${heading}</h2>${rows.map((r) => html`<div class="settings-row">${r}</div>`)}</section>`;
}

function toggle(id: string, label: string, on: boolean): Markup {
  return html`<label class="settings-check"><input type="checkbox" id="${id}"${on ? html` checked` : ""}> ${label}</label>`;
}

const button = (id: string, label: string, extra = "") =>
  html`<button type="button" id="${id}" class="btn-ghost btn-sm${extra}">${label}</button>`;

function markup(account: Me): Markup {
  return html`<div class="tab-view view-enter"><div class="tab-header"><h1>Settings</h1><p class="tab-sub">Launcher preferences, library tools, and your account.</p></div>${[
    section("Default install location", [
      html`<span class="install-path" id="install-dir">${defaultInstallDir()}</span>${button("change-dir-btn", "Change")}`,
    ]),
    section("Library", [
      html`<span class="muted">Scan your install folder for games already on disk.</span>${button("scan-btn", "Scan for installed games")}`,
    ]),
    section("Account", [
      html`<span>${account.name}</span><span class="tier-chip">${priceLabel(account.tier)} tier</span>`,
      html`<span class="muted">Sign out of this device.</span>${button("logout-btn", "Log out", " btn-danger")}`,
    ]),
    section("Auto-update", [
      html`${toggle("autoupdate-toggle", "Check for updates on launch", autoUpdateEnabled())}${button("check-update-btn", "Check now")}`,
    ]),
    section("Reviews", [
      toggle("rate-on-close-toggle", "Ask me to rate games when I close them", ratePromptEnabled()),
    ]),
    section("Spoilers", [
      toggle("spoilers-toggle", "Hide all images (blur covers, banners and screenshots)", hideSpoilers()),
    ]),
    section("Clear cache", [
      html`<span class="muted">Resets launcher-tracked state. Does not delete game files.</span>${button("clear-cache-btn", "Clear cache")}`,
    ]),
    section("About", [html`<span class="muted">Brindlemoth Launcher</span><span id="app-version">v…</span>`]),
  ]}</div>`;
}

const chosenFolder = (answer: unknown) =>
  typeof answer === "string" && answer.trim() ? answer.trim() : null;

export function renderSettings(ma: HTMLElement, account: Me): void {
  ma.scrollTop = 0;
  setMarkup(ma, markup(account));
  const el = <T extends HTMLElement = HTMLElement>(id: string) => ma.querySelector<T>("#" + id)!;
  const redraw = () => renderSettings(ma, account);

  el("change-dir-btn").addEventListener("click", async () => {
    const answer = await openDialog({
      directory: true,
      defaultPath: defaultInstallDir(),
      title: "Choose default install location",
    }).catch(() => null);
    const folder = chosenFolder(answer);
    if (!folder) return;
    setDefaultInstallDir(folder);
    redraw();
  });

  el("scan-btn").addEventListener("click", async () => {
    let answer: unknown;
    try {
      answer = await openDialog({
        directory: true,
        defaultPath: defaultInstallDir(),
        title: "Choose a folder to scan for installed games",
      });
    } catch (err) {
      showMessage("Scan failed", errorText(err));
      return;
    }
    const folder = chosenFolder(answer);
    if (!folder) return;
    const count = await store.rescanInto(folder);
    redraw();
    markActiveNav("settings");
    showMessage("Scan complete", `Found ${count} installed game${count === 1 ? "" : "s"}.`);
  });

  el("logout-btn").addEventListener("click", () => void signOut(el<HTMLButtonElement>("logout-btn")));

  const onToggle = (id: string, store: (on: boolean) => void) =>
    el<HTMLInputElement>(id).addEventListener("change", (e) =>
      store((e.target as HTMLInputElement).checked),
    );
  onToggle("autoupdate-toggle", setAutoUpdate);
  onToggle("rate-on-close-toggle", setRatePrompt);
  onToggle("spoilers-toggle", (on) => {
    setHideSpoilers(on);
    document.body.classList.toggle("spoilers-hidden", on);
  });
  el("check-update-btn").addEventListener("click", () => void checkForUpdate({ silent: false }));

  el("clear-cache-btn").addEventListener("click", async () => {
    const yes = await confirmDialog(
      "Clear cache?",
      "Resets launcher-tracked state (installed list, filters). Your downloaded game files are NOT deleted.",
      { confirmLabel: "Clear" },
    );
    if (!yes) return;
    clearCachedState();
    showMessage("Cache cleared", "Launcher-tracked state has been reset.");
  });

  const version = el("app-version");
  appVersion().then(
    (v) => {
      version.textContent = "v" + v;
    },
    () => {},
  );
}
