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
    // The first render of a large view in jsdom takes about 1.5 s on an idle machine and over 5 s
    // (the default limit) on a busy one; the limit is for hung tests, not slow machines.
    testTimeout: 20000,
    restoreMocks: true,
    unstubGlobals: true,
    unstubEnvs: true,
  },
});
