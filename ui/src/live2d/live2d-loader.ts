// The Live2D loader, loaded on demand by the Sprites view: a model and all it
// names, read through sprite addresses, become a model handle on a canvas;
// expression files blend into parameter values.

import { spriteUrl } from "../bridge";
import type { Cdi3Group } from "../sprites/model-catalog";
import { applyExpression, expressionEntries, type ExpressionEntry } from "./expression";
import { fetchBytes, fetchJson, fetchOptionalBytes } from "./fetch-rules";
import { coreReady, ModelHandle } from "./model-handle";
import { displayInfoPath, folderOf, joinPath, textureCandidates } from "./paths";

export { applyExpression, ModelHandle };
export type { ExpressionEntry };

interface ModelDescription {
  FileReferences?: { Moc?: unknown; Textures?: unknown; Physics?: unknown };
  Groups?: unknown;
}

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.crossOrigin = "anonymous";
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error(`texture failed: ${url}`));
    image.src = url;
  });
}

/** One image per texture path, the folder's preferred image first; a folder is tried once. */
function loadTextures(
  textures: string[],
  url: (path: string) => string,
): Promise<HTMLImageElement[]> {
  const preferred = new Map<string, Promise<HTMLImageElement | null>>();
  return Promise.all(
    textures.map(async (texture) => {
      const candidates = textureCandidates(texture);
      const own = candidates.pop()!;
      const folder = folderOf(texture);
      let found = preferred.get(folder);
      if (!found) {
        found = candidates.reduce<Promise<HTMLImageElement | null>>(
          (earlier, path) => earlier.then((image) => image ?? loadImage(url(path)).catch(() => null)),
          Promise.resolve(null),
        );
        preferred.set(folder, found);
      }
      return (await found) ?? loadImage(url(own));
    }),
  );
}

function eyeBlinkIds(groups: unknown): string[] {
  if (!Array.isArray(groups)) return [];
  const group = groups.find((g) => g?.Name === "EyeBlink");
  return Array.isArray(group?.Ids) ? group.Ids.filter((id: unknown) => typeof id === "string") : [];
}

export async function loadModel(
  slug: string,
  prefix: string,
  modelPath: string,
  canvas: HTMLCanvasElement,
  idleMotion?: string,
): Promise<{ handle: ModelHandle; loadMs: number }> {
  const started = performance.now();
  const url = (path: string) => spriteUrl(slug, prefix, path);
  const description = (await fetchJson(url(modelPath), `model ${modelPath}`)) as ModelDescription;
  const files = description?.FileReferences ?? {};
  if (typeof files.Moc !== "string" || !files.Moc) throw new Error(`${modelPath} names no Moc`);

  const folder = folderOf(modelPath);
  const inFolder = (file: string) => joinPath(folder, file);
  const mocPath = inFolder(files.Moc);
  const textures = Array.isArray(files.Textures) ? files.Textures.map(String).map(inFolder) : [];
  const [mocBytes, images] = await Promise.all([
    fetchBytes(url(mocPath), `moc ${mocPath}`),
    loadTextures(textures, url),
  ]);

  await coreReady();
  const handle = ModelHandle.create(mocBytes, images, canvas, eyeBlinkIds(description.Groups));
  if (typeof files.Physics === "string" && files.Physics) {
    const physics = await fetchOptionalBytes(url(inFolder(files.Physics))).catch(() => null);
    if (physics) handle.setPhysics(physics);
  }
  if (idleMotion) {
    const motion = await fetchOptionalBytes(url(idleMotion)).catch(() => null);
    if (motion) handle.playMotion(motion, true);
  }
  return { handle, loadMs: Math.round(performance.now() - started) };
}

export async function loadExpression(
  slug: string,
  prefix: string,
  file: string,
): Promise<ExpressionEntry[]> {
  return expressionEntries(await fetchJson(spriteUrl(slug, prefix, file), `expression ${file}`));
}

export async function loadCdi3(slug: string, prefix: string, modelPath: string): Promise<Cdi3Group[]> {
  const { parseCdi3 } = await import("../sprites/model-catalog");
  try {
    const response = await fetch(spriteUrl(slug, prefix, displayInfoPath(modelPath)));
    if (!response.ok) return [];
    return parseCdi3(await response.json());
  } catch {
    return [];
  }
}

export function loadMotion(slug: string, prefix: string, file: string): Promise<ArrayBuffer | null> {
  return fetchOptionalBytes(spriteUrl(slug, prefix, file));
}
