// Every member of the asset record, as the page's types declare it, is either shown by the
// inspector or hidden on purpose. The tables below must name each declared member (the type check
// fails on one left out), the record shown is built from them, and the run checks that each value
// appears outside 拡張メタデータ, so a member the sidecar gains cannot land there as an unknown key.
import { render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { AccountProvider } from "../accounts/AccountContext";
import { AssetInspector } from "./AssetInspector";
import { assetTypeLabelOf } from "./assets";
import { LibraryHealthReportsProvider } from "./healthReports";
import { account, cleanLibraryPageForEachTest, installLibraryBridge } from "./testLibrary";
import type { AssetChecksum, AssetCollection, AssetOrigin, AssetProvenance, AssetRecord } from "./types";

/** The members a type names, without its index signature. */
type Declared<T> = keyof { [K in keyof T as string extends K ? never : number extends K ? never : K]: unknown } & string;

/** A member's value and how the inspector shows it: a text of its own, nothing, or member by member. */
type Entry<V> = { value: V; text: string } | { value: V; hidden: string } | { value: V; members: Table<V> };
type Table<T> = { [K in Declared<T>]-?: Entry<NonNullable<T[K]>> };

const shown = <V,>(value: V, text: string) => ({ value, text });
const hidden = <V,>(value: V, why: string) => ({ value, hidden: why });
const nested = <V,>(members: Table<V>) => ({ value: valuesOf(members), members });

function valuesOf<T>(table: Table<T>): T {
  return Object.fromEntries(Object.entries<Entry<unknown>>(table).map(([key, entry]) => [key, entry.value])) as T;
}

const provenance = {
  sourceType: shown("shown-source-type", "shown-source-type"),
  source: shown("shown-source", "shown-source"),
  licenseStatus: shown("shown-license-status", "shown-license-status"),
  creator: shown("shown-creator", "shown-creator"),
  license: shown("shown-license", "shown-license"),
  landingUrl: shown("https://example.com/shown-landing", "https://example.com/shown-landing"),
} satisfies Table<AssetProvenance>;

const origin = {
  account: shown("shown-origin-account", "shown-origin-account"),
  episodeIds: shown(["shown-episode"], "shown-episode"),
} satisfies Table<AssetOrigin>;

const checksum = {
  algorithm: shown("shown-algorithm", "CHECKSUM (shown-algorithm)"),
  value: shown("shown-checksum-value", "shown-checksum-value"),
} satisfies Table<AssetChecksum>;

const collection = {
  pattern: shown("shown-frame-%03d.png", "shown-frame-%03d.png"),
  frameCount: shown(48, "48"),
  duplicateContentAllowed: shown(true, "重複コンテンツを許可"),
} satisfies Table<AssetCollection>;

const record = {
  schemaVersion: shown(37, "37"),
  id: shown("shown-id", "shown-id"),
  label: shown("shown-label", "shown-label"),
  description: shown("shown-description", "shown-description"),
  // A kind the inspector shows no picture for, so the preview path stays out of the page.
  type: shown("music", assetTypeLabelOf("music")),
  path: shown("/music/shown-path.mp3", "/music/shown-path.mp3"),
  accountScopes: shown(["shown-scope"], "shown-scope"),
  tags: shown(["shown-tag"], "shown-tag"),
  recommendedUses: shown(["shown-recommended-use"], "shown-recommended-use"),
  avoidUses: shown(["shown-avoided-use"], "shown-avoided-use"),
  aliases: shown(["shown-alias"], "shown-alias"),
  technical: shown({ shownTechnicalKey: "shown-technical-value" }, "shown-technical-value"),
  provenance: nested<AssetProvenance>(provenance),
  origin: nested<AssetOrigin>(origin),
  checksum: nested<AssetChecksum>(checksum),
  collection: nested<AssetCollection>(collection),
  previewPath: hidden("/lib/public/music/hidden-preview.mp3", "where the preview is read from, not a detail of the asset"),
  metadataPath: hidden("/lib/public/music/hidden-sidecar.json", "the sidecar's place, which the editor writes to"),
  metadataVersion: hidden("hidden-metadata-version", "the version an edit is checked against"),
} satisfies Table<AssetRecord>;

const cleanPage = cleanLibraryPageForEachTest();

function openInspector(asset: AssetRecord) {
  cleanPage.env = installLibraryBridge();
  const accounts = [account("shop")];
  render(
    <AccountProvider accounts={accounts}>
      <LibraryHealthReportsProvider value={{ changeStood: () => {}, refusedUnhealthy: () => {} }}>
        <AssetInspector asset={asset} root="/lib" accounts={accounts} onClose={() => {}} onUpdated={() => {}} />
      </LibraryHealthReportsProvider>
    </AccountProvider>,
  );
  return screen.getByRole("dialog");
}

/** Each member with what the page must (or must not) show for it, named by its path in the record. */
function expectations(table: Record<string, Entry<unknown>>, prefix = ""): [string, { text: string } | { hidden: string; value: unknown }][] {
  return Object.entries(table).flatMap(([key, entry]) => {
    if ("members" in entry) return expectations(entry.members as Record<string, Entry<unknown>>, `${prefix}${key}.`);
    if ("hidden" in entry) return [[prefix + key, { hidden: entry.hidden, value: entry.value }]];
    return [[prefix + key, { text: entry.text }]];
  });
}

describe("asset inspector: the record's members", () => {
  it("shows every declared member outside the extended section, or keeps it hidden on purpose", () => {
    const view = openInspector(valuesOf<AssetRecord>(record));
    // A declared member the inspector does not know would be listed here as an unknown key.
    expect(within(view).queryByText("拡張メタデータ")).toBeNull();

    const missing: string[] = [];
    const leaked: string[] = [];
    for (const [member, expected] of expectations(record)) {
      if ("text" in expected) {
        if (within(view).queryAllByText(expected.text).length === 0) missing.push(`${member}: ${expected.text}`);
      } else if (view.textContent!.includes(String(expected.value))) {
        leaked.push(`${member} (${expected.hidden})`);
      }
    }
    expect(missing, "members with no row in the inspector").toEqual([]);
    expect(leaked, "members meant to stay hidden").toEqual([]);
  });

  it("still lists a key the record's type does not declare as extended metadata", () => {
    const view = openInspector({ ...valuesOf<AssetRecord>(record), undeclaredKey: "undeclared-value" });
    const section = within(view).getByRole("region", { name: "拡張メタデータ" });
    expect(within(section).getByText("undeclaredKey", { selector: "dt" }).nextElementSibling!.textContent).toBe("undeclared-value");
  });
});
