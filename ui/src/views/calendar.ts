// The Calendar view: coming releases by day, loaded from the service on every
// visit; the answer also refreshes the cache Home and the detail view read.

import { getCalendar } from "../bridge";
import { cardGradient } from "../components/card-rules";
import type { CalendarEntry } from "../types";
import { setCalendarEntries } from "../util/calendar";
import { html, setMarkup, type Markup } from "../util/html";
import { currentGeneration, isCurrentGeneration } from "../util/nav";
import { calendarCountdown, calendarWhenClass, groupByDay } from "./calendar-rules";
import { emptyStateHtml, tabIcon } from "./empty-state";

function frame(content: Markup): Markup {
  return html`<div class="tab-view view-enter"><div class="tab-header"><h1>Calendar</h1><p class="tab-sub">Upcoming releases and when each tier unlocks them.</p></div>${content}</div>`;
}

function rowHtml(e: CalendarEntry): Markup {
  const fallback = (hidden: boolean) =>
    html`<div class="cal-cover cal-cover-fallback" style="background:${cardGradient(e.gameSlug)}"${
      hidden ? html` hidden` : ""
    }>${e.title}</div>`;
  const cover = e.coverUrl
    ? html`<img class="cal-cover" alt="" loading="lazy" src="${e.coverUrl}">${fallback(true)}`
    : fallback(false);
  const when = calendarWhenClass(e.secondsUntil);
  return html`<div class="cal-row"><div class="cal-cover-wrap">${cover}</div><div class="cal-info"><div class="cal-title">${
    e.title
  }</div><div class="cal-sub">v${e.version} · <span class="cal-tier">$${e.tier}</span>${
    e.isForecast ? html` · <span class="cal-forecast">subject to change</span>` : ""
  }</div></div><span class="cal-when${when ? " " + when : ""}">${calendarCountdown(e.secondsUntil)}</span></div>`;
}

function bodyHtml(entries: CalendarEntry[]): Markup {
  if (!entries.length) {
    return emptyStateHtml(
      tabIcon("calendar"),
      "Nothing scheduled yet",
      "No upcoming releases right now — check back soon, or hit Refresh in the sidebar.",
    );
  }
  const days = groupByDay(entries).map(
    (day) =>
      html`<div class="cal-day"><div class="cal-day-head">${day.label}</div>${day.entries.map(rowHtml)}</div>`,
  );
  return html`<p class="cal-legend muted">Tiers are early-access price gates — higher tiers get each<br>release first. Forecast dates are subject to change.</p><div class="cal-list">${days}</div>`;
}

/** A cover that fails to load gives way to the title on the slug gradient. */
function bindCoverFallbacks(ma: HTMLElement): void {
  for (const img of ma.querySelectorAll<HTMLImageElement>("img.cal-cover")) {
    img.addEventListener("error", () => {
      img.hidden = true;
      const fallback = img.nextElementSibling as HTMLElement | null;
      if (fallback) {
        fallback.hidden = false;
        fallback.style.display = "flex";
      }
    });
  }
}

export function renderCalendar(ma: HTMLElement): void {
  const generation = currentGeneration();
  ma.scrollTop = 0;
  setMarkup(ma, frame(html`<p class="muted empty-msg">Loading calendar…</p>`));
  getCalendar().then(
    (entries) => {
      setCalendarEntries(entries);
      if (!isCurrentGeneration(generation)) return;
      setMarkup(ma, frame(bodyHtml(entries)));
      bindCoverFallbacks(ma);
    },
    () => {
      if (!isCurrentGeneration(generation)) return;
      setMarkup(ma, frame(html`<p class="muted empty-msg">Couldn't load the calendar. Try Refresh.</p>`));
    },
  );
}
