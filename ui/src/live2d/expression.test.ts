import { describe, expect, it } from "vitest";

import { applyExpression, expressionEntries, type ExpressionEntry } from "./expression";

const A = { min: 0, max: 1, default: 0.25 };

describe("applyExpression", () => {
  it.each<[string, Record<string, number>, ExpressionEntry[], Record<string, typeof A>, Record<string, number>]>([
    ["Multiply, clamped to the range", { A: 0.8 }, [{ id: "A", value: 2, blend: "Multiply" }], { A }, { A: 1 }],
    ["Multiply without a range stays unclamped", { A: 0.8 }, [{ id: "A", value: 2, blend: "Multiply" }], {}, { A: 1.6 }],
    ["no value: the range's default", {}, [{ id: "A", value: 2, blend: "Multiply" }], { A }, { A: 0.5 }],
    ["no value and no range: 0", {}, [{ id: "B", value: 0.3, blend: "Add" }], {}, { B: 0.3 }],
    ["an unknown blend adds", { A: 0.2 }, [{ id: "A", value: 0.3, blend: "Screen" }], {}, { A: 0.5 }],
    ["Overwrite, clamped", { A: 0.2 }, [{ id: "A", value: -4, blend: "Overwrite" }], { A }, { A: 0 }],
    [
      "a later entry of the same id builds on the earlier",
      { A: 0.1 },
      [
        { id: "A", value: 0.2, blend: "Add" },
        { id: "A", value: 2, blend: "Multiply" },
      ],
      {},
      { A: 0.6000000000000001 },
    ],
    ["other values stay", { A: 0.1, C: 7 }, [{ id: "A", value: 1, blend: "Add" }], { A }, { A: 1, C: 7 }],
  ])("%s", (_, values, entries, ranges, expected) => {
    const given = { ...values };
    expect(applyExpression(values, entries, ranges)).toEqual(expected);
    expect(values).toEqual(given);
  });
});

describe("expressionEntries", () => {
  it("reads Id, Value and Blend, Add when absent", () => {
    expect(
      expressionEntries({
        Type: "Live2D Expression",
        Parameters: [
          { Id: "ParamMouthForm", Value: 1 },
          { Id: "ParamEyeLSmile", Value: 0.5, Blend: "Multiply" },
        ],
      }),
    ).toEqual([
      { id: "ParamMouthForm", value: 1, blend: "Add" },
      { id: "ParamEyeLSmile", value: 0.5, blend: "Multiply" },
    ]);
    expect(expressionEntries({})).toEqual([]);
  });

  it.each([{ Parameters: {} }, { Parameters: [null] }])("rejects %j", (file) => {
    expect(() => expressionEntries(file)).toThrow();
  });
});
