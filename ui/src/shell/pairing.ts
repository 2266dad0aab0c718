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

const logoBlock = () => html`<div class="login-logo">
    <div class="login-cat-float"><img class="login-cat" src="${logoUrl}" alt="Brindlemoth" /></div>
    <h1>Brindlemoth Launcher</h1>
    <p class="login-subtitle">Your patron library — install, update, and play in one place.</p>
  </div>`;

export function showPairingScreen(root: HTMLElement, onSuccess: () => void): void {
  // The poll, the deep link and the focus listeners of the screen shown; they go with it.
  const screen = new Cleanups();
  const finish = () => {
    screen.run();
    localStorage.removeItem(PAIR_CODE);
  };

  const check = async (code: string) => {
    let linked: boolean;
    try {
      linked = (await bridge.pairCheck(code)) === true;
    } catch {
      return; // Not yet reachable: the next check tries again.
    }
    if (!linked) return;
    finish();
    onSuccess();
  };

  function startScreen(status = ""): void {
    screen.run();
    setMarkup(
      root,
      html`<div class="login">
        ${logoBlock()}
        <button id="pair" class="btn-primary btn-lg">Log in with Patreon / SubscribeStar</button>
        <p id="status" class="muted">${status}</p>
      </div>`,
    );
    const button = root.querySelector<HTMLButtonElement>("#pair")!;
    button.addEventListener("click", () => void signIn(button));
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

  // Without an address (resumed after a restart) there is no page to reopen.
  function waitingScreen(code: string, address: string | null): void {
    const reopen = address ? html`<button id="reopen" class="btn-ghost">Reopen page</button>` : null;
    screen.run();
    setMarkup(
      root,
      html`<div class="login">
        ${logoBlock()}
        <p class="login-wait">Waiting for confirmation…</p>
        <p class="muted login-wait-sub">Finish linking in your browser — we'll bring you back here automatically.</p>
        <div class="login-wait-actions">
          ${reopen}<button id="cancel" class="btn-ghost">Cancel</button>
        </div>
      </div>`,
    );
    screen.interval(() => void check(code), POLL_MS);
    const deepLink = bridge.onPairDeepLink(() => void check(code));
    screen.add(() => void deepLink.then((end) => end()).catch(() => {}));
    const onFocus = () => {
      const stored = localStorage.getItem(PAIR_CODE);
      if (document.visibilityState === "visible" && stored) void check(stored);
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
  }

  const pending = localStorage.getItem(PAIR_CODE);
  if (pending) waitingScreen(pending, null);
  else startScreen();
}
