// The emotes of review texts: the fixed list of names, their image addresses
// and the picker that inserts ":name:" into a text area.

import { shell } from "../shell-interface";
import { Cleanups } from "../util/cleanups";
import { html, setMarkup } from "../util/html";
import { pushLayer } from "./layers";

/** Sorted by character code; every name is letters, digits and underscores. */
export const EMOTES: readonly string[] = [
  "Ash_Grin", "Ash_Shrug", "Bat_Fly", "Bell_Ring", "Berry_Bowl", "Boat_Row", "Book_Read",
  "Bread_Loaf", "Cake_Slice", "Candle_Flicker", "Card_Draw", "Cat_Blep", "Cat_Loaf",
  "Cat_Stretch", "Clock_Late", "Coin_Flip", "Crow_Caw", "Crown_Win", "Dawn_Rise", "Dice_Roll",
  "Door_Knock", "Drum_Beat", "Dusk_Fall", "Ember_Glare", "Ember_Spark", "Fern_Bloom",
  "Fern_Sprout", "Fern_Wilt", "Fish_Catch", "Flute_Toot", "Fog_Roll", "Fox_Grin", "Gem_Shine",
  "Ghost_Boo", "Glass_Crack", "Hare_Hop", "Harp_Play", "Heart_Break", "Heart_Glow", "Honey_Pot",
  "Ilse_Gasp", "Ilse_Wink", "Ink_Spill", "Keeper_Lamp", "Keeper_Sigh", "Keeper_Smile",
  "Keeper_Stare", "Key_Found", "Lamp_Dim", "Lantern_Off", "Lantern_On", "Leaf_Fall",
  "Letter_Open", "Letter_Seal", "Map_Lost", "Marsh_Frog", "Mask_Hide", "Meridian_Map",
  "Moon_Sleepy", "Moth_Angry", "Moth_Cry", "Moth_Hug", "Moth_Love", "Moth_Sleep", "Moth_Smug",
  "Moth_Think", "Moth_Wave", "Moth_Wow", "Moth_Yay", "Net_Cast", "Night_Owl", "Note_Sing",
  "Orchard_Apple", "Owl_Hoot", "Pear_Happy", "Pearl_Shine", "Pie_Face", "Plum_Sad",
  "Pumpkin_Carve", "Quill_Write", "Rain_Drop", "Ring_Propose", "Rose_Gift", "Salt_Tear",
  "Sea_Wave", "Shell_Find", "Shield_Block", "Skull_Dead", "Snow_Flake", "Spider_Drop",
  "Stairs_Climb", "Star_Eyes", "Storm_Cloud", "Sun_Cool", "Sword_Duel", "Tea_Time", "Tower_Top",
  "Wind_Blow", "Wren_Blush", "Wren_Laugh", "Wren_Pout", "angry", "blush", "boop", "brindle1",
  "brindle2", "brindle3", "cake", "cheer", "clap", "cry", "facepalm", "fire", "gg", "heart",
  "hmm", "hug", "hype", "laugh", "lol", "moon", "nod", "ok", "omg", "owo", "pat", "pear", "peek",
  "pie", "plum", "pog", "rain", "rip", "sad", "salute", "shrug", "shy", "sip", "sleepy", "smug",
  "sparkle", "star", "sun", "sus", "tea", "think", "thumbsdown", "thumbsup", "uwu", "wave",
  "wink", "wow", "yawn", "yay", "zzz",
];

/** The emote image folder on the publisher's site. */
export function emoteFolder(): string {
  return (shell().siteUrl ?? "").replace(/\/+$/, "") + "/emotes";
}

export function emoteUrl(name: string): string {
  return emoteFolder() + "/" + encodeURIComponent(name) + ".png";
}

function gridHtml(query: string) {
  const q = query.trim().toLowerCase();
  const names = q ? EMOTES.filter((n) => n.toLowerCase().includes(q)) : EMOTES;
  return names.map(
    (n) =>
      html`<button type="button" class="emote-pick" data-name="${n}" title=":${n}:"><img src="${emoteUrl(n)}" alt="${n}" loading="lazy"></button>`,
  );
}

/** Inserts text in place of the selection, caret after it, and tells listeners. */
function insertAtCaret(area: HTMLTextAreaElement, text: string): void {
  const start = area.selectionStart ?? area.value.length;
  const end = area.selectionEnd ?? start;
  area.value = area.value.slice(0, start) + text + area.value.slice(end);
  const caret = start + text.length;
  area.focus();
  area.setSelectionRange(caret, caret);
  area.dispatchEvent(new Event("input", { bubbles: true }));
}

/** The button opens or closes a popup above it; a pick goes into the text area. */
export function bindEmotePicker(button: HTMLElement, area: HTMLTextAreaElement): void {
  let pop: HTMLElement | null = null;
  // The open popup's layer and its listener on the page.
  const shown = new Cleanups();

  const close = () => {
    shown.run();
    pop?.remove();
    pop = null;
  };

  const open = () => {
    const el = document.createElement("div");
    el.className = "emote-pop";
    setMarkup(el, html`<input class="emote-search" type="text" placeholder="Search ${EMOTES.length} emotes…"><div class="emote-grid">${gridHtml("")}</div>`);
    const rect = button.getBoundingClientRect();
    el.style.left = Math.max(8, Math.min(rect.left, window.innerWidth - 328)) + "px";
    el.style.top = Math.max(8, rect.top - 8) + "px";
    const search = el.querySelector<HTMLInputElement>(".emote-search")!;
    const grid = el.querySelector<HTMLElement>(".emote-grid")!;
    search.addEventListener("input", () => {
      setMarkup(grid, html`${gridHtml(search.value)}`);
    });
    grid.addEventListener("click", (e) => {
      const pick = (e.target as Element).closest<HTMLElement>(".emote-pick");
      if (pick?.dataset.name) insertAtCaret(area, ":" + pick.dataset.name + ":");
    });
    shown.listen(
      document,
      "mousedown",
      (e) => {
        const t = e.target as Node;
        if (!el.contains(t) && !button.contains(t)) close();
      },
      true,
    );
    document.body.appendChild(el);
    pop = el;
    // Escape reaches the innermost layer only, so it closes the picker and not its dialog.
    shown.add(pushLayer({ root: el, focus: search, close }));
  };

  button.addEventListener("click", () => (pop ? close() : open()));
}
