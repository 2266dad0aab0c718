// The text of a failure: bridge rejections are plain texts, our own throws are Errors.

export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
