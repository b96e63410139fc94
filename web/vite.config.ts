import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

const webDir = fileURLToPath(new URL(".", import.meta.url));

// The page lives in shell/ so that the built index.html lands at the top of dist/, where the
// desktop shell serves it as "index.html"; every area's sources sit beside shell/ under web/.
export default defineConfig({
  root: `${webDir}shell`,
  publicDir: `${webDir}shell/public`,
  envDir: webDir,
  base: "/",
  plugins: [react()],
  server: { fs: { allow: [webDir] } },
  build: {
    outDir: `${webDir}dist`,
    emptyOutDir: true,
    // The shell embeds dist/ in the program; keep every asset a file so the table stays simple.
    assetsInlineLimit: 0,
    target: "es2022",
  },
  test: {
    root: webDir,
    include: ["**/*.test.{ts,tsx}"],
    exclude: ["**/node_modules/**", "dist/**"],
    environment: "jsdom",
    // Generous for a busy two-core machine: a first render with its imports can take seconds there.
    testTimeout: 20_000,
    restoreMocks: true,
    unstubGlobals: true,
    unstubEnvs: true,
  },
});
