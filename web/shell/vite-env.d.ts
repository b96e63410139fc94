/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** Origin of the central orchestrator service; empty when the build has none. */
  readonly VITE_TEMPLATE_API_URL?: string;
  /** "studio" (the default) or "library". */
  readonly VITE_MAIN_WORKSPACE?: string;
  readonly VITE_APP_VERSION?: string;
  /** Origin of the web-font service the template editor's text preview loads fonts from. */
  readonly VITE_PREVIEW_FONT_ORIGIN?: string;
  /** Origin of the font files that service's style sheets name (default: its own, or the default service's file host). */
  readonly VITE_PREVIEW_FONT_FILES_ORIGIN?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
