import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { loadEnv, type Plugin } from "vite";
import { defineConfig } from "vitest/config";
// With its extension: Vite's native config loader, Node's own, needs the file's full name.
import { contentSecurityPolicy, fontServiceOf } from "./shell/contentPolicy.ts";

const webDir = fileURLToPath(new URL(".", import.meta.url));
const checkoutDir = fileURLToPath(new URL("..", import.meta.url));

// The content policy goes into the page itself: the app scheme serves files, not headers.
function contentPolicyPlugin(mode: string): Plugin {
  const env = loadEnv(mode, webDir, "VITE_");
  const policy = contentSecurityPolicy(fontServiceOf(env.VITE_PREVIEW_FONT_ORIGIN, env.VITE_PREVIEW_FONT_FILES_ORIGIN));
  return {
    name: "tolmira-content-policy",
    transformIndexHtml: () => [{ tag: "meta", attrs: { "http-equiv": "Content-Security-Policy", content: policy }, injectTo: "head-prepend" }],
  };
}

// The page lives in shell/ so that the built index.html lands at the top of dist/, where the
// desktop shell serves it as "index.html"; every area's sources sit beside shell/ under web/.
export default defineConfig(({ mode }) => ({
  root: `${webDir}shell`,
  publicDir: `${webDir}shell/public`,
  envDir: webDir,
  base: "/",
  plugins: [react(), contentPolicyPlugin(mode)],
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
    // Test files are named from the checkout's top, so a file given on the command line matches
    // both as web/library/… (from the top, through npm --prefix web) and as library/… (from web/).
    dir: checkoutDir,
    include: ["web/**/*.test.{ts,tsx}"],
    exclude: ["**/node_modules/**", "web/dist/**"],
    environment: "jsdom",
    setupFiles: [`${webDir}shell/testSetup.ts`],
    // The first render of a large view in jsdom takes about 1.5 s on an idle machine and over 5 s
    // (the default limit) on a busy one; the limit is for hung tests, not slow machines.
    testTimeout: 20000,
    restoreMocks: true,
    unstubGlobals: true,
    unstubEnvs: true,
  },
}));
