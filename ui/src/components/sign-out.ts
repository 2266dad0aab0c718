// Signing out ends every install first: a download must not run on, unseen and
// beyond cancelling, into the next sign-in's install of the same game.

import { logout } from "../bridge";
import { store } from "../store/store";

/** Stops the installs, signs out and reloads; a failed sign-out leaves the page as it was. */
export async function signOut(button: HTMLButtonElement | null): Promise<void> {
  const label = button?.textContent ?? "";
  if (button) {
    button.disabled = true;
    button.textContent = "Signing out…";
  }
  try {
    await store.stopAll();
    await logout();
  } catch {
    store.reopen();
    if (button) {
      button.disabled = false;
      button.textContent = label;
    }
    return;
  }
  location.reload();
}
