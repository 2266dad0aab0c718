// Where a member upgrades their membership: the page of the service they joined through.

import { shell } from "../shell";

const PAGES: Record<string, string> = {
  patreon: "/join/patreon",
  subscribestar: "/join/subscribestar",
};

export function upgradeUrl(source: string | null | undefined): string {
  const site = (shell().siteUrl ?? "").replace(/\/+$/, "");
  const page = source && Object.hasOwn(PAGES, source) ? PAGES[source] : "/download";
  return site + page;
}
