import { beforeAll, describe, expect, it } from "vitest";

import { EMOTES } from "./emotes";
import { reviewTextHtml } from "./review-text";
import { starInputHtml, starRowHtml } from "./stars";

beforeAll(() => {
  (globalThis as { window?: unknown }).window = {
    __BRINDLEMOTH__: { siteUrl: "https://site.example/" },
  };
});

const emote = (name: string) =>
  `<img class="emote" src="https://site.example/emotes/${name}.png" alt=":${name}:" title=":${name}:" loading="lazy">`;
const spoiler = (inner: string) =>
  `<span class="hx-spoiler" tabindex="0" title="Spoiler — hover to reveal">${inner}</span>`;
const link = (url: string) => `<a href="${url}" target="_blank" rel="noreferrer">${url}</a>`;

describe("review text markup", () => {
  it.each([
    ["plain", "plain"],
    ["", ""],
    [null, ""],
    ["one\ntwo\r\nthree\r", "one<br>two<br>three\r"],
    [":Cat_Loaf: hi", emote("Cat_Loaf") + " hi"],
    ["not listed :Nobody_Knows:", "not listed " + emote("Nobody_Knows")],
    ["at :30: past", "at " + emote("30") + " past"],
    [":: and : x:", ":: and : x:"],
    ["||a||b||", spoiler("a") + "b||"],
    ["||||", "||||"],
    ["a ||<b>x</b>|| c", "a " + spoiler("&lt;b&gt;x&lt;/b&gt;") + " c"],
    ["||:Cat_Loaf:||", spoiler(":Cat_Loaf:")],
    ["see https://x.example/a?b=1&c=2, ok", "see " + link("https://x.example/a?b=1&amp;c=2,") + " ok"],
    ["http://x.example.", link("http://x.example.")],
    ["ftp://x.example", "ftp://x.example"],
    // Hostile markup stays text; tokens cannot break out of their attributes.
    [`<script>alert(1)</script>`, "&lt;script&gt;alert(1)&lt;/script&gt;"],
    [`<img src=x onerror="alert(1)">`, "&lt;img src=x onerror=&quot;alert(1)&quot;&gt;"],
    [`https://x.example/"onmouseover='alert(1)'`, link("https://x.example/&quot;onmouseover=&#39;alert(1)&#39;")],
    ["javascript:alert(1)", "javascript:alert(1)"],
    ["&amp; & <br>", "&amp;amp; &amp; &lt;br&gt;"],
  ])("%j", (input, want) => expect(reviewTextHtml(input).text).toBe(want));

  it("encodes the emote name as a URI component in its address", () => {
    expect(reviewTextHtml(":a_1:").text).toContain('src="https://site.example/emotes/a_1.png"');
  });
});

describe("emote list", () => {
  it("holds 155 distinct names of letters, digits and underscores, sorted by character code", () => {
    expect(EMOTES.length).toBe(155);
    expect(new Set(EMOTES).size).toBe(155);
    expect(EMOTES.every((n) => /^[A-Za-z0-9_]+$/.test(n))).toBe(true);
    expect([...EMOTES].sort()).toEqual(EMOTES);
  });
});

// The fill of each of the five stars, in order.
const fills = (markup: string) => [...markup.matchAll(/fill="([^"]+)"/g)].map((m) => m[1]);
const F = "#e7b44c";
const E = "#3f3a55";
const H = "url(#zrk-half)";

describe("stars", () => {
  it.each([
    [3.25, [F, F, F, H, E], "3.3 out of 5"],
    [3.24, [F, F, F, E, E], "3.2 out of 5"],
    [3.75, [F, F, F, F, E], "3.8 out of 5"],
    [0.2, [E, E, E, E, E], "0.2 out of 5"],
    [5, [F, F, F, F, F], "5.0 out of 5"],
    ["4", [E, E, E, E, E], "0.0 out of 5"],
    [undefined, [E, E, E, E, E], "0.0 out of 5"],
  ])("row of %j", (v, want, label) => {
    const m = starRowHtml(v).text;
    expect(fills(m)).toEqual(want);
    expect(m).toContain(`aria-label="${label}"`);
  });

  it.each([
    [2.5, 3, [F, F, F, E, E]],
    [7, 5, [F, F, F, F, F]],
    [-1, 0, [E, E, E, E, E]],
  ])("input of %j", (v, value, want) => {
    const m = starInputHtml(v).text;
    expect(m).toContain(`data-value="${value}"`);
    expect(fills(m)).toEqual(want);
    expect(m).toContain('aria-label="1 star"');
    expect(m).toContain('aria-label="2 stars"');
  });
});
