// Where a member upgrades their membership: the page of the service they joined through.

import { openUrl } from "../bridge";
import { shell } from "../shell-interface";
import type { Me } from "../types";

const PAGES: Record<string, string> = {
  patreon: "/join/patreon",
  subscribestar: "/join/subscribestar",
};

export function upgradeUrl(source: string | null | undefined): string {
  const site = (shell().siteUrl ?? "").replace(/\/+$/, "");
  const page = source && Object.hasOwn(PAGES, source) ? PAGES[source] : "/download";
  return site + page;
}

/** Opens the member's upgrade page in the browser. */
export function openUpgradePage(account: Me): void {
  openUrl(upgradeUrl(account.source)).catch(() => {});
}
