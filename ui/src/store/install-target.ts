// The folder an install goes into: the recorded one, else root/slug/platform,
// two levels below the root where the scan of the root finds its marker.

/** A name from the service that may stand as one folder of a path. */
export function isPlainFolderName(name: string): boolean {
  return name !== "" && name !== "." && name !== ".." && !/[/\\\0]/.test(name);
}

export function resolveInstallTarget(
  existingPath: string | null | undefined,
  root: string,
  slug: string,
  platform: string,
): string {
  if (existingPath !== null && existingPath !== undefined) return existingPath;
  for (const name of [slug, platform]) {
    if (!isPlainFolderName(name)) {
      throw new Error(`"${name}" cannot name an install folder: it is not a plain folder name.`);
    }
  }
  const base = root.endsWith("/") ? root : root + "/";
  return base + slug + "/" + platform;
}
