// The sprite manifest as the interface reads it, once it has passed validation.

export interface SpriteOption {
  id: string;
  label: string;
  model?: string;
  image?: string;
  params?: Record<string, number>;
  spoiler?: boolean;
  hidden?: boolean;
  paramsEdited?: boolean;
}

export interface SpriteAxis {
  id: string;
  label: string;
  type: "single" | "multi";
  optional?: boolean;
  defaultOption?: string;
  options: SpriteOption[];
}

export interface SpriteExpression {
  id: string;
  label: string;
  file?: string;
  image?: string;
  spoiler?: boolean;
  hidden?: boolean;
}

export interface SpriteCharacter {
  id: string;
  name: string;
  kind: "live2d" | "composite";
  variant?: string;
  idleMotion?: string;
  defaultExpression?: string;
  axes: SpriteAxis[];
  expressions: SpriteExpression[];
}

export interface SpriteManifest {
  manifestVersion: 1;
  gameSlug: string;
  assets: { archive: string | null; prefix: string };
  characters: SpriteCharacter[];
}

export type ValidationResult =
  | { ok: true; manifest: SpriteManifest }
  | { ok: false; errors: string[] };

/** Per axis id: one option id ("" for none) or, on a "multi" axis, a list of them. */
export type Selection = Record<string, string | string[]>;

/** True for an option or expression that is not offered. */
export type Concealed = (item: SpriteOption | SpriteExpression) => boolean;

export interface Composition {
  params: Record<string, number>;
  layers: string[];
  model: string | null;
}
