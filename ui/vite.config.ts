/// <reference types="vitest/config" />
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig, type Plugin } from "vite";

// Live2D Cubism Core: the page loads it as a classic script under a fixed
// name when the first model needs it. It comes from the pinned npm package as
// it is; nothing of it is kept in this repository.
const CORE_NAME = "live2dcubismcore.min.js";
const CORE_FILE = fileURLToPath(
  new URL(`./node_modules/live2dcubismcore/${CORE_NAME}`, import.meta.url),
);

function cubismCore(): Plugin {
  return {
    name: "cubism-core",
    configureServer(server) {
      server.middlewares.use(`/${CORE_NAME}`, (_req, res) => {
        res.setHeader("content-type", "text/javascript");
        res.end(readFileSync(CORE_FILE));
      });
    },
    generateBundle() {
      this.emitFile({ type: "asset", fileName: CORE_NAME, source: readFileSync(CORE_FILE) });
    },
  };
}

export default defineConfig({
  plugins: [cubismCore()],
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
    // CTest runs these beside the native suites; a loaded machine is slow, not wrong.
    testTimeout: 30_000,
  },
});
