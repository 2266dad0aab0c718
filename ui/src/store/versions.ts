// Version texts compared the way the catalogue orders them: by position in its
// newest-first list, never by parsing numbers.

export type VersionAliases = Record<string, string>;

function stripped(v: string): string {
  const t = v.trim();
  return /^[vV][0-9]/.test(t) ? t.slice(1) : t;
}

/** The catalogue's form of an installed version text. */
export function canonicalVersion(
  v: string,
  versionsNewestFirst: readonly string[],
  versionAliases: VersionAliases = {},
): string {
  if (v === "" || versionsNewestFirst.includes(v)) return v;
  if (Object.hasOwn(versionAliases, v)) return versionAliases[v];
  const trimmed = v.trim();
  if (Object.hasOwn(versionAliases, trimmed)) return versionAliases[trimmed];
  const want = stripped(v);
  return versionsNewestFirst.find((entry) => stripped(entry) === want) ?? v;
}

/** Whether version a is b or newer, by position in the list. */
export function isAtLeast(a: string, b: string, versionsNewestFirst: readonly string[]): boolean {
  if (a === b) return true;
  const ia = versionsNewestFirst.indexOf(a);
  const ib = versionsNewestFirst.indexOf(b);
  if (ia < 0 || ib < 0) return false;
  return ia <= ib;
}
