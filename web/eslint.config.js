// Only checks that catch real faults in this code base; style is left to the reviewers.
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

// The web tree's top folders. The areas import only shell/, accounts/ and what the workspace frame
// hands them as props; only the frame composes areas.
const folders = ["shell", "accounts", "workspace", "library", "posting", "templates", "script", "studio"];

/** Relative imports that reach any of these top folders. */
const reaching = (names) => `^(\\.\\./)+(${names.join("|")})(/|$)`;

/** The import rule for files of `folder`, which may reach only the folders in `allowed`. */
function boundary(folder, allowed, { partly = [], extra = [] } = {}) {
  const forbidden = folders.filter((name) => name !== folder && !allowed.includes(name) && !partly.includes(name));
  const message = `${folder}/ may import only ${[...allowed, "its own files"].join(", ")}.`;
  return {
    files: [`${folder}/**/*.{ts,tsx}`],
    rules: {
      "no-restricted-imports": ["error", { patterns: [{ regex: reaching(forbidden), message }, ...extra] }],
    },
  };
}

const areaImports = ["shell", "accounts"];

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**"] },
  {
    files: ["**/*.{ts,tsx}"],
    languageOptions: {
      parser: tseslint.parser,
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    plugins: { "@typescript-eslint": tseslint.plugin, "react-hooks": reactHooks },
    rules: {
      // Inside the desktop shell window.confirm answers with a promise, which is always truthy:
      // an un-awaited confirmation would read as "yes". Use confirmDialog from shell/bridge.
      "no-restricted-globals": ["error", { name: "confirm", message: "Use `await confirmDialog(...)` from shell/bridge." }],
      "no-restricted-properties": [
        "error",
        { object: "window", property: "confirm", message: "Use `await confirmDialog(...)` from shell/bridge." },
        { object: "globalThis", property: "confirm", message: "Use `await confirmDialog(...)` from shell/bridge." },
      ],
      "@typescript-eslint/no-floating-promises": "error",
      "@typescript-eslint/no-misused-promises": ["error", { checksVoidReturn: { attributes: false } }],
      "@typescript-eslint/await-thenable": "error",
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
  // A component that grows past a screenful is split into its steps and their small views.
  {
    files: ["**/*.tsx"],
    ignores: ["**/*.test.tsx"],
    rules: { "max-lines-per-function": ["error", { max: 150 }] },
  },
  // The page's entry mounts the workspace's window roots; every other shell file stands alone.
  { ...boundary("shell", []), ignores: ["shell/main.tsx"] },
  boundary("accounts", ["shell"]),
  boundary("library", areaImports),
  boundary("posting", areaImports),
  boundary("studio", areaImports),
  boundary("templates", areaImports),
  // The script view builds its plans on the blueprint model, and on nothing else of the templates.
  boundary("script", areaImports, {
    partly: ["templates"],
    extra: [{ regex: "^(\\.\\./)+templates(/(?!blueprint(/|$))|$)", message: "script/ may use templates/blueprint only." }],
  }),
);
