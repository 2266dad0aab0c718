// Paths of a model's files. Paths named inside a model description file are
// relative to its folder; paths are joined as text, "." and ".." untouched.

/** The text before the last "/", or "" for a path without one. */
export function folderOf(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? "" : path.slice(0, slash);
}

export function joinPath(folder: string, file: string): string {
  return folder ? `${folder}/${file}` : file;
}

const PREFERRED_TEXTURES = ["2048.webp", "4096.webp"];

/** The images tried for one texture path, in order: the folder's preferred files, then itself. */
export function textureCandidates(texture: string): string[] {
  const folder = folderOf(texture);
  return [...PREFERRED_TEXTURES.map((name) => joinPath(folder, name)), texture];
}

/** The display-info file beside a model description file. */
export function displayInfoPath(modelPath: string): string {
  return modelPath.endsWith(".model3.json")
    ? modelPath.slice(0, -".model3.json".length) + ".cdi3.json"
    : modelPath;
}
