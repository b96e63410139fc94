/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** Origin of the central orchestrator service; empty when the build has none. */
  readonly VITE_TEMPLATE_API_URL?: string;
  /** "studio" (the default) or "library". */
  readonly VITE_MAIN_WORKSPACE?: string;
  readonly VITE_APP_VERSION?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
