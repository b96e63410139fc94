// Only checks that catch real faults in this code base; style is left to the reviewers.
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**"] },
  {
    files: ["**/*.{ts,tsx}"],
    languageOptions: {
      parser: tseslint.parser,
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    plugins: { "@typescript-eslint": tseslint.plugin },
    rules: {
      // Inside the desktop shell window.confirm answers with a promise, which is always truthy:
      // an un-awaited confirmation would read as "yes". Use confirmDialog from shell/bridge.
      "no-restricted-globals": [
        "error",
        { name: "confirm", message: "Use `await confirmDialog(...)` from shell/bridge." },
      ],
      "no-restricted-properties": [
        "error",
        { object: "window", property: "confirm", message: "Use `await confirmDialog(...)` from shell/bridge." },
        { object: "globalThis", property: "confirm", message: "Use `await confirmDialog(...)` from shell/bridge." },
      ],
      "@typescript-eslint/no-floating-promises": "error",
      "@typescript-eslint/no-misused-promises": ["error", { checksVoidReturn: { attributes: false } }],
      "@typescript-eslint/await-thenable": "error",
    },
  },
);
