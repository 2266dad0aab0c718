// The service's time as the page counts with it: the member's clock plus the
// offset the native side read from the service's answers. Countdowns to an
// instant the service sends (a version's unlock time) count from here, as the
// calendar's own countdowns count from the service's `secondsUntil`.

let offsetMs = 0;

/** Takes the offset (service minus member, in ms); null leaves the last one. */
export function setServiceClockOffset(ms: number | null): void {
  if (typeof ms === "number" && Number.isFinite(ms)) offsetMs = ms;
}

/** Now on the service's clock, in ms since the epoch. */
export function serviceNow(): number {
  return Date.now() + offsetMs;
}
