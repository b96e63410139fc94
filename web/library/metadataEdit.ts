// The rules of the metadata editor that need no screen: the form built from a record, the checks
// before a review, the patch of changed members, the accounts the scope controls offer and what a
// change of scopes does to the accounts that may use the asset.
import { type DescriptiveFields, EDITOR_SEPARATORS, uniqueValuesOf } from "./metadataText";
import type { AssetMetadata, AssetMetadataPatch, AssetOrigin, AssetProvenance } from "./types";
import type { AccountDefinition } from "../accounts/types";

export interface EditorForm extends DescriptiveFields {
  accountScopes: string[];
}

export type EditorTextField = Exclude<keyof EditorForm, "accountScopes">;

export const COMMON_SCOPE = "all";

const joinedForEditing = (values: readonly string[]) => values.join(", ");

export function editorFormOf(record: AssetMetadata): EditorForm {
  const { provenance, origin } = record;
  return {
    label: record.label,
    description: record.description,
    accountScopes: [...record.accountScopes],
    tags: joinedForEditing(record.tags),
    recommendedUses: joinedForEditing(record.recommendedUses),
    avoidUses: joinedForEditing(record.avoidUses),
    aliases: joinedForEditing(record.aliases),
    sourceType: provenance.sourceType,
    source: provenance.source,
    creator: provenance.creator ?? "",
    license: provenance.license ?? "",
    landingUrl: provenance.landingUrl ?? "",
    licenseStatus: provenance.licenseStatus,
    originAccount: origin.account,
    episodeIds: joinedForEditing(origin.episodeIds),
  };
}

export const editorList = (text: string) => uniqueValuesOf(text, EDITOR_SEPARATORS);

/** A scope list meant for every account: exactly ["all"]. */
export function isCommonScope(scopes: readonly string[]): boolean {
  return scopes.length === 1 && scopes[0] === COMMON_SCOPE;
}

const JAPANESE = /[ぁ-んァ-ヶ一-龠]/;

/** The first check the form fails before its changes may be reviewed, or undefined. */
export function editorProblemOf(form: EditorForm): string | undefined {
  if (!JAPANESE.test(form.label)) return "ラベルには日本語を含めてください。";
  if (!JAPANESE.test(form.description)) return "説明には日本語を含めてください。";
  if (form.accountScopes.length === 0) return "利用できるアカウントを1つ以上選択してください。";
  if (form.accountScopes.includes(COMMON_SCOPE) && form.accountScopes.length > 1) return "共通素材と限定アカウントを同時に選択できません。";
  if (form.sourceType.trim() === "" || form.source.trim() === "") return "出所種別と出所名を入力してください。";
  if (form.originAccount.trim() === "") return "作成元アカウントを入力してください。";
  return undefined;
}

export const NO_CHANGES_MESSAGE = "変更された項目がありません。編集内容を確認してください。";

function provenanceOf(form: EditorForm, current: AssetProvenance): AssetProvenance {
  // The record's own object first, so keys this editor does not know stay, in their places.
  const provenance: AssetProvenance = { ...current, sourceType: form.sourceType.trim(), source: form.source.trim(), licenseStatus: form.licenseStatus };
  for (const key of ["creator", "license", "landingUrl"] as const) {
    const value = form[key].trim();
    if (value === "") delete provenance[key];
    else provenance[key] = value;
  }
  return provenance;
}

function originOf(form: EditorForm, current: AssetOrigin): AssetOrigin {
  return { ...current, account: form.originAccount.trim(), episodeIds: editorList(form.episodeIds) };
}

/** The members of the form that differ from the record (by their JSON text), with their new values. */
export function editorPatchOf(form: EditorForm, record: AssetMetadata): AssetMetadataPatch {
  const proposed: Required<AssetMetadataPatch> = {
    label: form.label.trim(),
    description: form.description.trim(),
    accountScopes: [...form.accountScopes],
    tags: editorList(form.tags),
    recommendedUses: editorList(form.recommendedUses),
    avoidUses: editorList(form.avoidUses),
    aliases: editorList(form.aliases),
    provenance: provenanceOf(form, record.provenance),
    origin: originOf(form, record.origin),
  };
  const patch: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(proposed)) {
    if (JSON.stringify(value) !== JSON.stringify(record[key])) patch[key] = value;
  }
  return patch as AssetMetadataPatch;
}

export const patchLabels: Readonly<Record<keyof AssetMetadataPatch, string>> = Object.freeze({
  label: "ラベル",
  description: "説明",
  accountScopes: "利用範囲",
  tags: "タグ",
  recommendedUses: "推奨用途",
  avoidUses: "避ける用途",
  aliases: "別名",
  provenance: "出自・権利",
  origin: "作成元",
});

/** A value of the review: lists joined with " / ", objects as compact JSON, "なし" for nothing. */
export function reviewValueText(value: unknown): string {
  if (Array.isArray(value)) return value.length === 0 ? "なし" : value.map((item) => (typeof item === "string" ? item : JSON.stringify(item))).join(" / ");
  if (value === undefined || value === null || value === "") return "なし";
  if (typeof value === "object") return JSON.stringify(value);
  return String(value);
}

export interface ScopeImpact {
  /** The common scope is left or taken: every account of the library is concerned. */
  global: boolean;
  /** Accounts that could not use the asset will. */
  widening: boolean;
  /** Accounts that could use the asset will not. */
  narrowing: boolean;
}

export function scopeImpactOf(before: readonly string[], after: readonly string[]): ScopeImpact {
  const wasCommon = isCommonScope(before);
  const isCommon = isCommonScope(after);
  return {
    global: wasCommon || isCommon,
    widening: !wasCommon && (isCommon || after.some((scope) => !before.includes(scope))),
    narrowing: !isCommon && (wasCommon || before.some((scope) => !after.includes(scope))),
  };
}

export interface ScopeAccounts {
  /** The accounts in operation, in catalog order. */
  active: AccountDefinition[];
  /** The slugs of the active accounts that take assets of this type. */
  eligible: ReadonlySet<string>;
  /** Whether the asset may be common: every active account takes its type. */
  commonAllowed: boolean;
}

export function scopeAccountsOf(accounts: readonly AccountDefinition[], assetType: string): ScopeAccounts {
  const active = accounts.filter((account) => account.status === "active");
  const eligible = new Set(active.filter((account) => account.enabledAssetTypes.includes(assetType)).map((account) => account.slug));
  return { active, eligible, commonAllowed: active.every((account) => eligible.has(account.slug)) };
}

/** The scopes of the limited option: the selected account when it may use the asset, else the first that may. */
export function limitedScopesOf(scopeAccounts: ScopeAccounts, selectedSlug: string | undefined): string[] {
  if (selectedSlug !== undefined && scopeAccounts.eligible.has(selectedSlug)) return [selectedSlug];
  const first = scopeAccounts.active.find((account) => scopeAccounts.eligible.has(account.slug));
  return first ? [first.slug] : [];
}

/** Ticking an account's box: removes it when present, otherwise adds it and leaves the common scope. */
export function toggledScopes(scopes: readonly string[], slug: string): string[] {
  if (scopes.includes(slug)) return scopes.filter((scope) => scope !== slug);
  return [...scopes.filter((scope) => scope !== COMMON_SCOPE), slug];
}
