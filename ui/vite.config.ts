/// <reference types="vitest/config" />
import { defineConfig } from "vite";

export default defineConfig({
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The program embeds dist/; nothing is fetched ahead of its import.
    modulePreload: false,
    assetsInlineLimit: 0,
    rollupOptions: {
      // The modules the views load on demand are inputs of their own, so every
      // build emits them under their names, exports kept, whoever imports them.
      input: {
        index: "index.html",
        manifest: "src/sprites/manifest.ts",
        available: "src/sprites/available.ts",
        "model-catalog": "src/sprites/model-catalog.ts",
        "live2d-loader": "src/live2d/live2d-loader.ts",
      },
      preserveEntrySignatures: "exports-only",
    },
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts"],
    // Tests that load the whole page's modules afresh take seconds on a busy machine.
    testTimeout: 20_000,
  },
});
