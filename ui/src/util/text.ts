// The price, size, date and countdown texts every view writes.

import type { PendingVersion } from "../types";
import { html, type Markup } from "./html";
import { serviceNow } from "./service-clock";

// Tiers are stored one below the price members know.
const DISPLAYED_PRICE: Record<number, number> = { 4: 5, 9: 10, 14: 15, 24: 25 };

export function priceLabel(tier: number): string {
  if (!(tier > 0)) return "Free";
  return "$" + (DISPLAYED_PRICE[tier] ?? tier);
}

const GB = 1073741824;
const MB = 1048576;
const KB = 1024;

export function formatBytes(n: number): string {
  if (n >= GB) return (n / GB).toFixed(1) + " GB";
  if (n >= MB) return Math.round(n / MB) + " MB";
  if (n >= KB) return Math.round(n / KB) + " KB";
  return n + " B";
}

export function formatDate(seconds: number | null | undefined): string {
  if (!seconds) return "";
  return new Date(seconds * 1000).toLocaleDateString(undefined, {
    year: "numeric",
    month: "short",
    day: "numeric",
  });
}

export function unlockCountdown(seconds: number | null | undefined, now = serviceNow()): string {
  if (!seconds) return "soon";
  const left = seconds * 1000 - now;
  if (left <= 0) return "soon";
  const hours = Math.floor(left / 3600000);
  const days = Math.floor(hours / 24);
  if (days >= 1) return `in ${days}d ${hours % 24}h`;
  if (hours >= 1) return `in ${hours}h`;
  return `in ${Math.max(1, Math.floor(left / 60000))}m`;
}

/** One line about the newer version the member's tier does not reach yet. */
export function pendingTeaser(pending: PendingVersion, now = serviceNow()): Markup {
  const { unlocksAt } = pending;
  if (unlocksAt !== null && unlocksAt !== undefined && unlocksAt * 1000 > now) {
    return html`Latest v${pending.version} unlocks ${unlockCountdown(unlocksAt, now)}`;
  }
  return html`Latest v${pending.version} · ${priceLabel(pending.unlockTier)} tier`;
}
