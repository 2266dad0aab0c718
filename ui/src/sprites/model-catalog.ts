// The display-info file of a Live2D model (".cdi3.json"): its parameters in
// their named groups. Loaded only through the Live2D loader's loadCdi3.

export interface Cdi3Parameter {
  id: string;
  label: string;
}

export interface Cdi3Group {
  id: string;
  label: string;
  parameters: Cdi3Parameter[];
}

type Obj = Record<string, unknown>;

const asObject = (v: unknown): Obj =>
  typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Obj) : {};
const textOf = (v: unknown): string => (typeof v === "string" ? v : "");

/** Never throws; anything unreadable gives an empty list. */
export function parseCdi3(value: unknown): Cdi3Group[] {
  const file = asObject(value);
  if (!Array.isArray(file.Parameters)) return [];

  const names = new Map<string, string>();
  if (Array.isArray(file.ParameterGroups)) {
    for (const element of file.ParameterGroups) {
      const group = asObject(element);
      const id = textOf(group.Id);
      if (id) names.set(id, textOf(group.Name) || id);
    }
  }

  const groups = new Map<string, Cdi3Parameter[]>();
  for (const element of file.Parameters) {
    const parameter = asObject(element);
    const id = textOf(parameter.Id);
    if (!id) continue;
    const groupId = textOf(parameter.GroupId);
    let list = groups.get(groupId);
    if (!list) groups.set(groupId, (list = []));
    list.push({ id, label: textOf(parameter.Name) || id });
  }

  return [...groups].map(([id, parameters]) => ({
    id,
    label: id === "" ? "Ungrouped" : (names.get(id) ?? id),
    parameters,
  }));
}
