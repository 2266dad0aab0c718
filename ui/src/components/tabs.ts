// The eight tabs of the sidebar, in order, with their groups and line icons.

import { trusted, type Markup } from "../util/html";

export interface Tab {
  id: string;
  label: string;
  group: "Browse" | "Manage";
  icon: Markup;
}

function icon(paths: string): Markup {
  return trusted(
    '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
      'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
      paths +
      "</svg>",
  );
}

export const TABS: readonly Tab[] = [
  {
    id: "home",
    label: "Home",
    group: "Browse",
    icon: icon('<path d="M3 10.5 12 3l9 7.5"/><path d="M5 9v12h14V9"/><path d="M10 21v-6h4v6"/>'),
  },
  {
    id: "library",
    label: "Library",
    group: "Browse",
    icon: icon(
      '<rect x="2" y="6" width="20" height="12" rx="4"/><path d="M6 12h4M8 10v4"/>' +
        '<path d="M15 13h.01M18 11h.01"/>',
    ),
  },
  {
    id: "browse",
    label: "Browse all",
    group: "Browse",
    icon: icon(
      '<rect x="3" y="3" width="7" height="7" rx="1"/><rect x="14" y="3" width="7" height="7" rx="1"/>' +
        '<rect x="3" y="14" width="7" height="7" rx="1"/><rect x="14" y="14" width="7" height="7" rx="1"/>',
    ),
  },
  {
    id: "calendar",
    label: "Calendar",
    group: "Browse",
    icon: icon('<rect x="3" y="4" width="18" height="18" rx="2"/><path d="M16 2v4M8 2v4M3 10h18"/>'),
  },
  {
    id: "sprites",
    label: "Sprites",
    group: "Browse",
    icon: icon(
      '<circle cx="12" cy="12" r="10"/><path d="M8 14s1.5 2 4 2 4-2 4-2"/><path d="M9 9h.01M15 9h.01"/>',
    ),
  },
  {
    id: "updates",
    label: "Updates",
    group: "Manage",
    icon: icon('<circle cx="12" cy="12" r="10"/><path d="m16 12-4-4-4 4M12 16V8"/>'),
  },
  {
    id: "downloads",
    label: "Downloads",
    group: "Manage",
    icon: icon(
      '<path d="M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4"/><path d="m7 10 5 5 5-5M12 15V3"/>',
    ),
  },
  {
    id: "settings",
    label: "Settings",
    group: "Manage",
    icon: icon(
      '<path d="M4 21v-7M4 10V3M12 21v-9M12 8V3M20 21v-5M20 12V3M1 14h6M9 8h6M17 16h6"/>',
    ),
  },
];
