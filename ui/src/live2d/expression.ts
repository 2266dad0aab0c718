// Live2D expression files and how their entries blend into parameter values.

export type Blend = "Add" | "Multiply" | "Overwrite" | string;

export interface ExpressionEntry {
  id: string;
  value: number;
  blend: Blend;
}

export type ParameterValues = Record<string, number>;
export interface ParameterRange {
  min: number;
  max: number;
  default: number;
}
export type ParameterRanges = Record<string, ParameterRange>;

/** The entries of a parsed ".exp3.json"; throws on a `Parameters` that is no list or a null entry. */
export function expressionEntries(file: unknown): ExpressionEntry[] {
  const parameters = (file as { Parameters?: unknown } | null)?.Parameters;
  if (parameters === undefined) return [];
  if (!Array.isArray(parameters)) throw new TypeError("Parameters is not a list");
  return parameters.map((p: { Id: string; Value: number; Blend?: string } | null) => {
    if (p === null) throw new TypeError("an entry of Parameters is null");
    return { id: p.Id, value: p.Value, blend: p.Blend ?? "Add" };
  });
}

/** New values with the entries blended in, each clamped to its parameter's range when known. */
export function applyExpression(
  values: ParameterValues,
  entries: ExpressionEntry[],
  ranges: ParameterRanges = {},
): ParameterValues {
  const result = { ...values };
  for (const { id, value, blend } of entries) {
    const range = Object.prototype.hasOwnProperty.call(ranges, id) ? ranges[id] : undefined;
    const base = Object.prototype.hasOwnProperty.call(result, id)
      ? result[id]
      : (range?.default ?? 0);
    let next = blend === "Overwrite" ? value : blend === "Multiply" ? base * value : base + value;
    if (range) next = Math.min(range.max, Math.max(range.min, next));
    result[id] = next;
  }
  return result;
}
