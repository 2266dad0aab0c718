// The general dialog, the confirmation and the message.

import { html, type Markup } from "../util/html";
import { elementFrom, headingId, showOverlay, type Overlay } from "./overlay";

/** Opens a dialog; bodyMarkup is built with `html`, so its values are already escaped. */
export function openModal(title: string, bodyMarkup: Markup): Overlay {
  const named = headingId();
  const el = elementFrom(
    html`<div class="modal-overlay">
      <div class="modal" role="dialog" aria-modal="true" aria-labelledby="${named}">
        <div class="modal-head">
          <h3 id="${named}">${title}</h3>
          <button class="modal-close" aria-label="Close">✕</button>
        </div>
        <div class="modal-body">${bodyMarkup}</div>
      </div>
    </div>`,
  );
  const overlay = showOverlay(el);
  el.addEventListener("click", (e) => {
    if (e.target === el) overlay.close();
  });
  el.querySelector(".modal-close")?.addEventListener("click", () => overlay.close());
  return overlay;
}

export interface ConfirmOptions {
  danger?: boolean;
  confirmLabel?: string;
}

export function confirmDialog(
  title: string,
  message: string,
  options: ConfirmOptions = {},
): Promise<boolean> {
  const okClass = options.danger ? "btn-primary btn-danger-solid" : "btn-primary";
  const named = headingId();
  const el = elementFrom(
    html`<div class="modal-overlay">
      <div class="modal modal-sm" role="dialog" aria-modal="true" aria-labelledby="${named}">
        <div class="modal-head"><h3 id="${named}">${title}</h3></div>
        <div class="modal-body"><p class="muted">${message}</p></div>
        <div class="modal-foot">
          <button class="btn-ghost" data-act="cancel">Cancel</button>
          <button class="${okClass}" data-act="ok">${options.confirmLabel || "Confirm"}</button>
        </div>
      </div>
    </div>`,
  );
  return askWith(el, "cancel", "ok");
}

/**
 * Shows the dialog `el` and answers true once its `yes` button is pressed;
 * its `no` button, a click beside it or its closing answer false.
 */
export function askWith(el: HTMLElement, no: string, yes: string): Promise<boolean> {
  return new Promise((resolve) => {
    let answer = false;
    const overlay = showOverlay(el, () => resolve(answer));
    const finish = (ok: boolean) => {
      answer = ok;
      overlay.close();
    };
    el.addEventListener("click", (e) => {
      if (e.target === el) finish(false);
    });
    el.querySelector(`[data-act="${no}"]`)?.addEventListener("click", () => finish(false));
    el.querySelector(`[data-act="${yes}"]`)?.addEventListener("click", () => finish(true));
  });
}

export function showMessage(title: string, message: string): Overlay {
  return openModal(title, html`<p class="muted">${message}</p>`);
}
