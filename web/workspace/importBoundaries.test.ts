// @vitest-environment node
// The import boundaries of the web tree, checked with the lint configuration the build uses.
import { ESLint } from "eslint";
import { describe, expect, it } from "vitest";

const eslint = new ESLint({
  cwd: import.meta.dirname + "/..",
  // The probes are not files of the project: read them without type information, and check
  // only the import rule.
  overrideConfig: {
    languageOptions: { parserOptions: { projectService: false } },
    rules: {
      "@typescript-eslint/no-floating-promises": "off",
      "@typescript-eslint/no-misused-promises": "off",
      "@typescript-eslint/await-thenable": "off",
    },
  },
});

async function restricted(file: string, source: string): Promise<boolean> {
  const [result] = await eslint.lintText(source, { filePath: file });
  const messages = result?.messages ?? [];
  expect(messages.filter((message) => message.ruleId !== "no-restricted-imports")).toEqual([]);
  return messages.length > 0;
}

describe("the import boundaries", () => {
  it.each([
    ["posting/probe.ts", 'import { a } from "../library/types";', true],
    ["library/probe.ts", 'import { a } from "../posting/schedule";', true],
    ["templates/editor/probe.ts", 'import { a } from "../../script/planTypes";', true],
    ["studio/probe.ts", 'export { a } from "../templates/aiChat";', true],
    ["library/probe.ts", 'import { a } from "../workspace/SideNavigation";', true],
    ["templates/probe.ts", 'import "../library/notices.css";', true],
    ["script/probe.ts", 'import { a } from "../templates/editor/format";', true],
    ["script/probe.ts", 'import { a } from "../templates/blueprintCopy";', true],
    ["script/probe.ts", 'import { a } from "../templates";', true],
    ["accounts/probe.ts", 'import { a } from "../library/types";', true],
    ["shell/probe.ts", 'import { a } from "../workspace/App";', true],
    ["script/probe.ts", 'import { a } from "../templates/blueprint";', false],
    ["script/deeper/probe.ts", 'import { a } from "../../templates/blueprint/types";', false],
    ["posting/probe.ts", 'import { a } from "../accounts/types";', false],
    ["templates/editor/probe.ts", 'import { a } from "../../shell/lanes";', false],
    ["templates/editor/probe.ts", 'import { a } from "../blueprint";', false],
    ["accounts/probe.ts", 'import { a } from "../shell/webStorage";', false],
    ["workspace/probe.ts", 'import { a } from "../posting/schedule";', false],
    ["shell/main.tsx", 'import { a } from "../workspace/windowRoot";', false],
  ])("%s: %s is refused: %s", async (file, source, refused) => {
    expect(await restricted(file, source)).toBe(refused);
  });
});
