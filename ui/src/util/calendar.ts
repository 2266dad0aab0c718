// The calendar entries last loaded, shared by the views that show coming releases.

import type { CalendarEntry } from "../types";

let entries: CalendarEntry[] = [];

export const calendarEntries = (): CalendarEntry[] => entries;

export function setCalendarEntries(list: CalendarEntry[]): void {
  entries = list;
}

/** The soonest coming release of one game; on a tie the earlier entry wins. */
export function nextReleaseFor(list: CalendarEntry[], slug: string): CalendarEntry | null {
  let best: CalendarEntry | null = null;
  for (const entry of list) {
    if (entry.gameSlug !== slug || !(entry.secondsUntil > 0)) continue;
    if (best === null || entry.secondsUntil < best.secondsUntil) best = entry;
  }
  return best;
}
