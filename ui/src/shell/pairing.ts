// Sign-in by pairing: the launcher asks for a code, the member approves it on
// the publisher's page in their browser, and the launcher polls until linked.
// The code survives a restart, so a pending sign-in resumes where it was.

import logoUrl from "../assets/logo.png";
import * as bridge from "../bridge";
import { Cleanups } from "../util/cleanups";
import { errorText } from "../util/errors";
import { html, setMarkup } from "../util/html";

const PAIR_CODE = "zrk_pair_code";
const POLL_MS = 2000;

// The native side starts every refusal of the credential store so.
const KEYRING_REFUSED = "The keyring did not ";
const KEYRING_HELP =
  "The launcher keeps your sign-in only in a keyring — a Secret Service such as your desktop's own keyring. " +
  "Start it or unlock it, then press Try again.";

// Said once the browser's approval is done and only the keyring is left to wait for.
const KEYRING_WAIT =
  "The link is approved; the launcher is waiting for the keyring to keep your sign-in. If it asks for its password, enter it there.";

/** Whether a failure is the credential store refusing (none running, locked), not the service. */
export function isKeyringRefusal(failure: string): boolean {
  return failure.startsWith(KEYRING_REFUSED);
}

/** A start whose saved sign-in the keyring would not give: why, and how to read it again. */
export interface RestoreRefusal {
  text: string;
  retry: () => void;
}

const logoBlock = () => html`<div class="login-logo">
    <div class="login-cat-float"><img class="login-cat" src="${logoUrl}" alt="Brindlemoth" /></div>
    <h1>Brindlemoth Launcher</h1>
    <p class="login-subtitle">Your patron library — install, update, and play in one place.</p>
  </div>`;

const keyringProblem = (text: string) => html`<div class="login-problem" role="alert">
    <p id="keyring-problem">${text}</p>
    <p id="keyring-help" class="muted">${KEYRING_HELP}</p>
  </div>`;

/** `note`: what the sign-out before this start said, shown until the member acts. */
export function showPairingScreen(
  root: HTMLElement,
  onSuccess: () => void,
  restoreRefusal?: RestoreRefusal,
  note = "",
): void {
  // The poll, the deep link and the focus listeners of the screen shown; they go with it.
  const screen = new Cleanups();
  const finish = () => {
    screen.run();
    localStorage.removeItem(PAIR_CODE);
  };

  // One check at a time: one that waits (on the keyring's dialog, a slow service) makes the
  // next tick a no-op, so a locked keyring asks once. A keyring that refuses stops the
  // waiting: no later check can succeed until the member acts.
  let checking = false;
  const check = async (code: string, onRefusal: (text: string) => void) => {
    if (checking) return;
    checking = true;
    let linked: boolean;
    try {
      linked = (await bridge.pairCheck(code)) === true;
    } catch (e) {
      const text = errorText(e);
      if (isKeyringRefusal(text)) onRefusal(text);
      return; // Otherwise not yet reachable: the next check tries again.
    } finally {
      checking = false;
    }
    if (!linked) return;
    finish();
    onSuccess();
  };

  function startScreen(status = "", refusal?: RestoreRefusal): void {
    screen.run();
    const problem = refusal
      ? html`${keyringProblem(refusal.text)}<button id="retry" class="btn-ghost">Try again</button>`
      : null;
    setMarkup(
      root,
      html`<div class="login">
        ${logoBlock()}
        ${problem}
        <button id="pair" class="btn-primary btn-lg">Log in with Patreon / SubscribeStar</button>
        <p id="status" class="muted">${status}</p>
      </div>`,
    );
    const button = root.querySelector<HTMLButtonElement>("#pair")!;
    button.addEventListener("click", () => void signIn(button));
    if (refusal) root.querySelector("#retry")!.addEventListener("click", refusal.retry);
  }

  // The service linked the code but the keyring would not keep the sign-in.
  function keyringScreen(code: string, address: string | null, text: string): void {
    screen.run();
    setMarkup(
      root,
      html`<div class="login">
        ${logoBlock()}
        ${keyringProblem(text)}
        <div class="login-wait-actions">
          <button id="retry" class="btn-primary">Try again</button><button id="cancel" class="btn-ghost">Cancel</button>
        </div>
      </div>`,
    );
    root.querySelector("#retry")!.addEventListener("click", () => waitingScreen(code, address, "keyring"));
    root.querySelector("#cancel")!.addEventListener("click", () => {
      finish();
      startScreen();
    });
  }

  async function signIn(button: HTMLButtonElement): Promise<void> {
    button.disabled = true;
    button.textContent = "Opening browser…";
    let code: string;
    let address: string;
    try {
      [code, address] = await bridge.pairBegin();
      localStorage.setItem(PAIR_CODE, code);
      await bridge.openUrl(address);
    } catch (e) {
      localStorage.removeItem(PAIR_CODE);
      startScreen("Couldn't start sign-in: " + errorText(e));
      return;
    }
    waitingScreen(code, address);
  }

  // Without an address (resumed after a restart) there is no page to reopen. Once the
  // browser's approval is done ("keyring"), what is left to wait for is the keyring; that
  // check starts at once.
  function waitingScreen(code: string, address: string | null, waitingFor: "browser" | "keyring" = "browser"): void {
    const reopen = address ? html`<button id="reopen" class="btn-ghost">Reopen page</button>` : null;
    // Where no browser opens, the member can open the page elsewhere.
    const addressText = address
      ? html`<p class="muted login-address">If no browser opened, open this address: <span id="pair-address" class="login-address-text">${address}</span></p>`
      : null;
    const wait =
      waitingFor === "keyring"
        ? html`<p class="login-wait">Waiting for the keyring…</p>
            <p class="muted login-wait-sub">${KEYRING_WAIT}</p>`
        : html`<p class="login-wait">Waiting for confirmation…</p>
            <p class="muted login-wait-sub">Finish linking in your browser — we'll bring you back here automatically.</p>`;
    screen.run();
    setMarkup(
      root,
      html`<div class="login">
        ${logoBlock()}
        ${wait}
        <div class="login-wait-actions">
          ${reopen}<button id="cancel" class="btn-ghost">Cancel</button>
        </div>
        ${addressText}
      </div>`,
    );
    // A refusal counts only while this screen shows: a late one must not cover what came after.
    let shown = true;
    screen.add(() => (shown = false));
    const refused = (text: string) => {
      if (shown) keyringScreen(code, address, text);
    };
    const checkCode = () => void check(code, refused);
    screen.interval(checkCode, POLL_MS);
    const deepLink = bridge.onPairDeepLink(checkCode);
    screen.add(() => void deepLink.then((end) => end()).catch(() => {}));
    const onFocus = () => {
      const stored = localStorage.getItem(PAIR_CODE);
      if (document.visibilityState === "visible" && stored) void check(stored, refused);
    };
    screen.listen(document, "visibilitychange", onFocus);
    screen.listen(window, "focus", onFocus);
    if (address) {
      root.querySelector("#reopen")!.addEventListener("click", () => {
        bridge.openUrl(address).catch(() => {});
      });
    }
    root.querySelector("#cancel")!.addEventListener("click", () => {
      finish();
      startScreen();
    });
    if (waitingFor === "keyring") checkCode();
  }

  const pending = localStorage.getItem(PAIR_CODE);
  if (restoreRefusal) startScreen("", restoreRefusal);
  else if (pending) waitingScreen(pending, null);
  else startScreen(note);
}
