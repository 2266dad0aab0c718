// How calendar entries are grouped by day and how their countdowns read.

import { DAY_S } from "../components/card-rules";

export interface DayEntry {
  date: string;
}

export interface DayGroup<E extends DayEntry> {
  day: string;
  label: string;
  entries: E[];
}

/** "Released", "Today" or "in 2d 5h". */
export function calendarCountdown(secondsUntil: number): string {
  if (secondsUntil <= 0) return "Released";
  const days = Math.floor(secondsUntil / DAY_S);
  const hours = Math.floor((secondsUntil % DAY_S) / 3600);
  return days >= 1 ? `in ${days}d ${hours}h` : "Today";
}

export function calendarWhenClass(secondsUntil: number): string {
  if (secondsUntil <= 0) return "cal-when-past";
  return secondsUntil < DAY_S ? "cal-when-today" : "";
}

/** The day's label, e.g. "Mon, Jan 5", read in UTC so it never shifts with the local zone. */
export function dayLabel(day: string, locale?: string): string {
  const [y, m, d] = day.split("-").map(Number);
  return new Date(Date.UTC(y, m - 1, d)).toLocaleDateString(locale, {
    weekday: "short",
    month: "short",
    day: "numeric",
    timeZone: "UTC",
  });
}

/** Consecutive entries of one day form a group; entries keep the service's order. */
export function groupByDay<E extends DayEntry>(entries: readonly E[], locale?: string): DayGroup<E>[] {
  const groups: DayGroup<E>[] = [];
  for (const entry of entries) {
    const day = String(entry.date ?? "").slice(0, 10);
    const last = groups[groups.length - 1];
    if (last && last.day === day) last.entries.push(entry);
    else groups.push({ day, label: dayLabel(day, locale), entries: [entry] });
  }
  return groups;
}
