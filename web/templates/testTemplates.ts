// Records for the tests of the templates view, the teacher source panel and the editor window.
import { configure } from "@testing-library/react";
import type { AccountTemplate, TemplateVersion } from "../shell/orchestrator";
import type { TemplateAccount } from "../accounts/templateAccount";

// The views' tests wait for answers that pass through several promises and renders; on a busy
// machine that can take well over the testing library's default second.
configure({ asyncUtilTimeout: 10_000 });

export const TEST_ORIGIN = "https://central.example";

export function version(change: Partial<TemplateVersion> = {}): TemplateVersion {
  return {
    id: "tv-2",
    versionNumber: 2,
    status: "ready_for_review",
    accountType: "B",
    lastUpdatedBy: "mika",
    updatedAt: "2026-05-03T05:05:00Z",
    blueprintKey: "",
    mainTeacherVideoPreviewUrl: "",
    teacherVideoSources: [],
    analysisError: "",
    ...change,
  };
}

export function template(change: Partial<TemplateVersion> = {}, activeVersionId = ""): AccountTemplate {
  return { activeVersionId, latestVersion: version(change) };
}

/** A catalog account; its script tab is on or off as `script` says. */
export function catalogAccount(change: Partial<TemplateAccount> & { slug: string }, script = false): TemplateAccount {
  return {
    displayName: change.slug,
    icon: change.slug.slice(0, 1).toUpperCase(),
    status: "active",
    enabledAssetTypes: [],
    app: { schemaVersion: 1, tabs: { script: { enabled: script }, insights: { enabled: false } } },
    ...change,
  };
}

export const accountB = catalogAccount({ slug: "korvena", displayName: "KORVENA FIT", icon: "K" }, true);

export const accountA: TemplateAccount = { slug: "lumen", displayName: "LUMEN", icon: "L", status: "active", enabledAssetTypes: [] };

/** A promise with its settling functions, for holding a call open while the view shows it. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((settle, fail) => {
    resolve = settle;
    reject = fail;
  });
  return { promise, resolve, reject };
}
