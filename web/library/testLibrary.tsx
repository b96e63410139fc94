// Fixtures and a recording stand-in for the desktop bridge behind the library workspace, for the
// workspace's component tests. Each command's answer can be replaced per test; every call is kept.
import { cleanup, fireEvent, within } from "@testing-library/react";
import { afterEach, beforeEach, expect } from "vitest";
import { installFakeBridge } from "../shell/testBridge";
import type { AssetRecord, AssetSearchPage, AssetSearchQuery, LibraryHealth } from "./types";
import type { AccountDefinition, AccountsProbe } from "../accounts/types";

export function asset(id: string, overrides: Partial<AssetRecord> = {}): AssetRecord {
  return {
    schemaVersion: 1,
    id,
    label: `素材 ${id}`,
    description: `${id} の説明`,
    type: "image",
    path: `/images/${id}.png`,
    accountScopes: [],
    tags: [],
    recommendedUses: [],
    avoidUses: [],
    aliases: [],
    technical: { bytes: 10, format: "png", mimeType: "image/png", width: 640, height: 400 },
    provenance: { sourceType: "original", source: "社内撮影", licenseStatus: "verified" },
    origin: { account: "", episodeIds: [] },
    checksum: { algorithm: "sha256", value: id.padEnd(64, "0") },
    previewPath: `/lib/public/images/${id}.png`,
    metadataPath: `/lib/public/images/${id}.png.asset.json`,
    metadataVersion: "v".padEnd(64, "1"),
    ...overrides,
  };
}

export function page(items: AssetRecord[], overrides: Partial<AssetSearchPage> = {}): AssetSearchPage {
  return { items, total: items.length, page: 1, pageSize: 10, ...overrides };
}

export function health(overrides: Partial<LibraryHealth> = {}): LibraryHealth {
  return { ok: true, assetCount: 12, validatedAt: "2026-05-04T09:30:00Z", errors: [], ...overrides };
}

export function probe(root: string, accounts: AccountDefinition[]): AccountsProbe {
  return { root, accounts };
}

type Handler = (args: Record<string, unknown>) => unknown;

/**
 * Answers the library commands from `library.handlers`; a command without a handler answers null.
 * `searches` keeps every search query in order.
 */
export function installLibraryBridge(handlers: Record<string, Handler> = {}) {
  const library = { handlers: { ...handlers } };
  const fake = installFakeBridge((cmd, rawArgs) => {
    const handler = library.handlers[cmd];
    return handler ? handler((rawArgs ?? {}) as Record<string, unknown>) : null;
  });
  const searches = () => fake.calls.filter((call) => call.cmd === "search_assets").map((call) => (call.args as { query: AssetSearchQuery }).query);
  return { ...fake, library, searches, commands: () => fake.calls.map((call) => call.cmd) };
}

export { deferred } from "../shell/testBridge";
export { account, AccountStateMark, AccountSwitcher, appAccount } from "../accounts/testAccounts";

/**
 * Each test of the calling file starts on a clean page (no stored choices, the address "/") and
 * ends with the rendered tree and the bridge kept in the returned holder removed.
 */
export function cleanLibraryPageForEachTest() {
  const holder: { env?: { remove(): void } } = {};
  beforeEach(() => {
    window.localStorage.clear();
    window.history.replaceState(null, "", "/");
  });
  afterEach(() => {
    cleanup();
    holder.env?.remove();
    holder.env = undefined;
  });
  return holder;
}

/**
 * The question an editing dialog asks before a close throws typed input away: its words, the focus
 * on the answer that keeps the input, and Escape on it keeping editing (the question goes).
 */
export function expectCloseQuestionKept(dialog: HTMLElement, question: { title: string; text: string; keep: string }) {
  const shown = within(dialog).getByRole("alertdialog", { name: question.title });
  expect(shown.textContent).toContain(question.text);
  expect(document.activeElement).toBe(within(shown).getByRole("button", { name: question.keep }));
  fireEvent.keyDown(document, { key: "Escape" });
  expect(within(dialog).queryByRole("alertdialog")).toBeNull();
}
