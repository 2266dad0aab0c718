// Showing a game's folder in the file manager, from its page or its card. Where
// no program opens folders, the member reads why and gets the path to copy.

import { revealInFolder } from "../bridge";
import { errorText } from "../util/errors";
import { html } from "../util/html";
import { openModal } from "./dialog";

export function revealGameFolder(path: string): void {
  revealInFolder(path).catch((err) =>
    openModal(
      "Couldn't open folder",
      html`<p>${errorText(err)}</p><p class="muted">The game's folder, to open by hand:</p><p class="folder-path" tabindex="0">${path}</p>`,
    ),
  );
}
