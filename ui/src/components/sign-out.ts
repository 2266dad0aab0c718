// Signing out ends every install first: a download must not run on, unseen and
// beyond cancelling, into the next sign-in's install of the same game.

import { logout } from "../bridge";
import { store } from "../store/store";
import { errorText } from "../util/errors";
import { showMessage } from "./dialog";

// The native side's words when the keyring kept the old sign-in; the log-in screen shows them.
const SIGNED_OUT_NOTE = "zrk_signed_out_note";

/** Ends the sign-in and reloads into the log-in screen, which says what the keyring kept. */
export async function endSession(): Promise<void> {
  const kept = await logout();
  if (kept) sessionStorage.setItem(SIGNED_OUT_NOTE, kept);
  location.reload();
}

/** The words of the last sign-out, once. */
export function takeSignOutNote(): string | undefined {
  const note = sessionStorage.getItem(SIGNED_OUT_NOTE);
  sessionStorage.removeItem(SIGNED_OUT_NOTE);
  return note ?? undefined;
}

/** Stops the installs, signs out and reloads; a failed sign-out says why and leaves the page as it was. */
export async function signOut(button: HTMLButtonElement | null): Promise<void> {
  const label = button?.textContent ?? "";
  if (button) {
    button.disabled = true;
    button.textContent = "Signing out…";
  }
  try {
    await store.stopAll();
    await endSession();
  } catch (e) {
    store.reopen();
    if (button) {
      button.disabled = false;
      button.textContent = label;
    }
    showMessage("Sign-out failed", errorText(e));
  }
}
