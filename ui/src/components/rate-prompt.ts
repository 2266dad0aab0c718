// After a played game exits, offer to rate the installed version once: a
// dismissal marks that version skipped, a saved review keeps it away by itself.

import { onGameExited } from "../bridge";
import { isRateSkipped, ratePromptEnabled, setRateSkipped } from "../settings";
import { store } from "../store/store";
import type { GameExitedEvent } from "../types";
import { openRatingModal } from "./rating-modal";
import type { Reviews } from "./reviews";

const text = (v: unknown) => (typeof v === "string" ? v : "");

const offered = (slug: string, version: string) =>
  !ratePromptEnabled() || isRateSkipped(slug, version);

export async function ratePromptAfterExit(e: GameExitedEvent): Promise<void> {
  const version = store.installedVersionOn(e.slug, e.platform);
  if (!version || offered(e.slug, version)) return;
  const game = store.catalogGame(e.slug);
  if (!game) return;
  let reviews: Reviews;
  try {
    reviews = (await store.loadReviews(e.slug)) as unknown as Reviews;
  } catch {
    return;
  }
  if (offered(e.slug, version)) return;
  if ((reviews.mine ?? []).some((m) => m.version === version)) return;
  openRatingModal({
    title: text(game.title),
    displayVersion: text(game.displayVersion) || version,
    slug: e.slug,
    version,
    banner: text(game.banner) || text(game.cover),
    existing: null,
    dismissLabel: "Not now",
    onDismiss: () => setRateSkipped(e.slug, version),
  });
}

/** Listens for the life of the page. */
export function registerRatePrompt(): void {
  void onGameExited((e) => void ratePromptAfterExit(e));
}
