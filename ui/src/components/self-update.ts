// The launcher's own updates: a check (silent at start, loud from Settings),
// the dialog that offers an update, the progress dialog while it installs,
// and the banner that points a portable copy at the download.

import { checkUpdate, openUrl, performApkSelfUpdate, performUpdate } from "../bridge";
import { errorText } from "../util/errors";
import { html } from "../util/html";
import { askWith, showMessage } from "./dialog";
import { elementFrom, headingId } from "./overlay";

export interface UpdateCheckOptions {
  silent: boolean;
}

interface Info {
  updateAvailable: boolean;
  version: string;
  notes: string;
  mode: string;
  downloadUrl: string;
}

const FADE_MS = 160;

/** Asks whether to update now; true for "Update & restart". */
export function updateDialog(version: string, notes: string): Promise<boolean> {
  const shown = notes.trim() || "Bug fixes and improvements.";
  const named = headingId();
  const el = elementFrom(
    html`<div class="modal-overlay">
      <div class="modal modal-sm update-modal" role="dialog" aria-modal="true" aria-labelledby="${named}">
        <div class="modal-body update-modal-body">
          <div class="update-badge" aria-hidden="true">↑</div>
          <h3 class="update-title" id="${named}">Update available</h3>
          <p class="update-version">Brindlemoth Launcher <b>v${version}</b></p>
          <p class="muted update-notes">${shown}</p>
        </div>
        <div class="modal-foot">
          <button class="btn-ghost" data-act="later">Later</button>
          <button class="btn-primary" data-act="update">Update &amp; restart</button>
        </div>
      </div>
    </div>`,
  );
  return askWith(el, "later", "update");
}

/** Shown at once, without buttons; answers its close operation. */
export function updateProgressDialog(): () => void {
  const named = headingId();
  const el = elementFrom(
    html`<div class="modal-overlay show">
      <div class="modal modal-sm update-modal" role="dialog" aria-modal="true" aria-labelledby="${named}">
        <div class="modal-body update-modal-body">
          <div class="update-spinner" aria-hidden="true"></div>
          <h3 class="update-title" id="${named}">Updating…</h3>
          <p class="muted">Downloading and installing the new version.<br>The launcher will restart automatically.</p>
        </div>
      </div>
    </div>`,
  );
  document.body.appendChild(el);
  return () => {
    el.classList.remove("show");
    window.setTimeout(() => el.remove(), FADE_MS);
  };
}

/** At most one banner in the document; its message is plain text. */
export function showUpdateBanner(version: string, downloadUrl: string): void {
  if (document.getElementById("zrk-update-banner")) return;
  const banner = elementFrom(
    html`<div id="zrk-update-banner" class="update-banner"><span id="zrk-update-msg"></span><button id="zrk-update-dl">Download</button><button id="zrk-update-x" aria-label="Dismiss">✕</button></div>`,
  );
  banner.querySelector("#zrk-update-msg")!.textContent = "Launcher v" + version + " is available.";
  banner.querySelector("#zrk-update-dl")!.addEventListener("click", () => {
    if (downloadUrl) openUrl(downloadUrl).catch(() => {});
  });
  banner.querySelector("#zrk-update-x")!.addEventListener("click", () => banner.remove());
  document.body.insertBefore(banner, document.body.firstChild);
}

async function install(run: () => Promise<unknown>): Promise<void> {
  const close = updateProgressDialog();
  try {
    await run();
    close();
  } catch (err) {
    close();
    showMessage("Update failed", errorText(err) + "\n\nYou can try again later.");
  }
}

export async function checkForUpdate({ silent }: UpdateCheckOptions): Promise<void> {
  let info: Info;
  try {
    info = (await checkUpdate()) as unknown as Info;
  } catch (err) {
    if (!silent) showMessage("Update check failed", "Couldn't check for updates: " + errorText(err));
    return;
  }
  if (!info.updateAvailable) {
    if (!silent) showMessage("Up to date", "You're running the latest launcher version.");
    return;
  }
  const version = String(info.version ?? "");
  if (info.mode === "android" || info.mode === "installer") {
    if (!(await updateDialog(version, String(info.notes ?? "")))) return;
    await install(() =>
      info.mode === "android" ? performApkSelfUpdate(String(info.downloadUrl ?? "")) : performUpdate(),
    );
    return;
  }
  showUpdateBanner(version, String(info.downloadUrl ?? ""));
}
