// Browser tests: Node drives Debian's Chromium against the built page.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    environment: "node",
    include: ["browser/**/*.test.ts"],
    testTimeout: 180_000,
    hookTimeout: 180_000,
    // Each file launches one browser; a few at once keep the machine responsive.
    maxWorkers: 3,
  },
});
