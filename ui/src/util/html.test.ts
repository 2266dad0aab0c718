import { describe, expect, it } from "vitest";
import { escapeHtml } from "./escape";
import { html, trusted } from "./html";
import { currentGeneration, isCurrentGeneration, leaveView, onLeave } from "./nav";

describe("escapeHtml", () => {
  it.each([
    [`<a href="x" title='y'>&amp;</a>`, "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;"],
    ["plain ünïcode", "plain ünïcode"],
    [null, ""],
    [42, "42"],
  ])("%s", (input, expected) => expect(escapeHtml(input)).toBe(expected));
});

describe("html", () => {
  it("escapes values and keeps markup it built", () => {
    const inner = html`<b>${"<i>"}</b>`;
    const out = html`<p title="${`"x"`}">${inner}${["<", trusted("&nbsp;")]}${null}${false}${0}</p>`;
    expect(out.text).toBe('<p title="&quot;x&quot;"><b>&lt;i&gt;</b>&lt;&nbsp;0</p>');
  });
});

describe("navigation generation", () => {
  it("runs clean-ups in order once and advances the generation", () => {
    const calls: number[] = [];
    onLeave(() => calls.push(1));
    onLeave(() => calls.push(2));
    const before = currentGeneration();
    leaveView();
    leaveView();
    expect(calls).toEqual([1, 2]);
    expect(currentGeneration()).toBe(before + 2);
    expect(isCurrentGeneration(before)).toBe(false);
  });
});
