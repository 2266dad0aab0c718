import { afterEach, describe, expect, it, vi } from "vitest";
import { calendarCountdown, calendarWhenClass, dayLabel, groupByDay } from "./calendar-rules";

const ZONES = ["Pacific/Kiritimati", "America/Los_Angeles"];
afterEach(() => {
  vi.unstubAllEnvs();
});

describe("calendar countdown", () => {
  it.each([
    [1, "Today", "cal-when-today"],
    [86_399, "Today", "cal-when-today"],
    [86_400, "in 1d 0h", ""],
    [2 * 86_400 + 5 * 3600 + 59, "in 2d 5h", ""],
    [0, "Released", "cal-when-past"],
    [-5, "Released", "cal-when-past"],
  ])("%d s", (s, text, cls) => {
    expect(calendarCountdown(s)).toBe(text);
    expect(calendarWhenClass(s)).toBe(cls);
  });
});

describe.each(ZONES)("day labels in %s", (zone) => {
  it("read the calendar day in UTC whatever the local zone", () => {
    vi.stubEnv("TZ", zone);
    expect(dayLabel("2025-01-05", "en-US")).toBe("Sun, Jan 5");
    expect(dayLabel("2024-12-31", "en-US")).toBe("Tue, Dec 31");
    expect(dayLabel("2024-02-29", "en-US")).toBe("Thu, Feb 29");
  });

  it("group consecutive entries of one day, in the order received", () => {
    vi.stubEnv("TZ", zone);
    const entries = ["2025-01-05T10:00:00Z", "2025-01-05", "2025-01-06T23:59:00Z", "2025-01-05"].map(
      (date, i) => ({ date, n: i }),
    );
    const groups = groupByDay(entries, "en-US");
    expect(groups.map((g) => [g.day, g.label, g.entries.map((e) => e.n)])).toEqual([
      ["2025-01-05", "Sun, Jan 5", [0, 1]],
      ["2025-01-06", "Mon, Jan 6", [2]],
      ["2025-01-05", "Sun, Jan 5", [3]],
    ]);
  });
});

it("no entries make no groups", () => expect(groupByDay([])).toEqual([]));
