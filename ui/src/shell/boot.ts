// Start-up: the boot loader, then either the pairing screen or the member's
// library in the shell; a failure ends on a screen that says what went wrong.

import logoUrl from "../assets/logo.png";
import * as bridge from "../bridge";
import { registerRatePrompt } from "../components/rate-prompt";
import { checkForUpdate } from "../components/self-update";
import { endSession, takeSignOutNote } from "../components/sign-out";
import { ensureHalfStarGradient } from "../components/stars";
import { registerUnrecordedNotice } from "../components/unrecorded-notice";
import { autoUpdateEnabled, hideSpoilers } from "../settings";
import { store } from "../store/store";
import type { CalendarEntry } from "../types";
import { setCalendarEntries } from "../util/calendar";
import { errorText } from "../util/errors";
import { html, setMarkup } from "../util/html";
import { pauseEndlessAnimationsWhileAway } from "../util/window-focus";
import { isKeyringRefusal, showPairingScreen } from "./pairing";
import { startApp } from "./router";

const HINT_MS = 12000;
const HINT = "Still working — if this doesn't clear, check your connection or restart the launcher.";
const KEYRING_HINT =
  "Waiting for the keyring — if it asks for its password, enter it there to open your saved sign-in.";

/** A failed account or library request whose text says the sign-in is no longer valid. */
export function signsOut(failure: string): boolean {
  return failure.includes("401") || /unauthorized/i.test(failure);
}

function showError(root: HTMLElement, prefix: string, text: string): void {
  setMarkup(root, html`<div class="loader error">${prefix}${text}</div>`);
}

export function startBoot(root: HTMLElement): void {
  pauseEndlessAnimationsWhileAway();
  setMarkup(
    root,
    html`<div class="boot-loader">
      <div class="boot-cat-wrap"><img class="boot-cat" src="${logoUrl}" alt="Brindlemoth" /></div>
      <div class="boot-loader-text">Loading your library…</div>
      <div class="boot-loader-hint" id="boot-hint"></div>
    </div>`,
  );
  document.body.classList.toggle("spoilers-hidden", hideSpoilers());
  bootSequence(root).catch((e) => showError(root, "Boot error: ", errorText(e)));
}

async function bootSequence(root: HTMLElement): Promise<void> {
  // While the saved sign-in is read, the keyring is all there is to wait for (its password).
  let readingKeyring = true;
  window.setTimeout(() => {
    const hint = document.getElementById("boot-hint");
    if (hint) hint.textContent = readingKeyring ? KEYRING_HINT : HINT;
  }, HINT_MS);

  // The platform is a local answer: asked beside the session, not after it.
  const platform = bridge.osPlatform().catch(() => "pc");
  let restored: boolean;
  try {
    restored = await bridge.restoreSession();
    readingKeyring = false;
  } catch (e) {
    // A keyring that would not give the saved sign-in is said on the log-in screen.
    const text = errorText(e);
    if (!isKeyringRefusal(text)) throw e;
    showPairingScreen(root, () => location.reload(), { text, retry: () => location.reload() });
    return;
  }
  if (!restored) {
    showPairingScreen(root, () => location.reload(), undefined, takeSignOutNote());
    return;
  }
  const osFamily = await platform;
  store.setOsFamily(osFamily);
  store.setPlatform(osFamily);
  if (osFamily === "android") bridge.clearApkCache().catch(() => {});
  if (autoUpdateEnabled()) void checkForUpdate({ silent: true });

  const records = osFamily === "android" ? undefined : store.readRecords();
  const [me, games, calendar] = await Promise.allSettled([
    bridge.getMe(),
    bridge.getLibrary(store.platform),
    bridge.getCalendar().catch((): CalendarEntry[] => []),
  ]);
  setCalendarEntries(calendar.status === "fulfilled" ? calendar.value : []);
  if (me.status === "rejected" || games.status === "rejected") {
    const text = errorText(me.status === "rejected" ? me.reason : (games as PromiseRejectedResult).reason);
    if (signsOut(text)) {
      await endSession();
      return;
    }
    showError(root, "Failed to load library: ", text);
    return;
  }
  await store.hydrate(games.value, records);
  registerRatePrompt();
  registerUnrecordedNotice();
  ensureHalfStarGradient();
  startApp(root, me.value, games.value, osFamily);
}
