// The rules of the registration dialog that need no screen: the form and the input built from it,
// the asset types a file name can be, the checks made before anything is sent, and which conflict
// of a preflight blocks the registration.
import type { OpenDialogOptions } from "../shell/bridge";
import { assetTypeLabelOf } from "./assets";
import { type DescriptiveFields, REGISTRATION_SEPARATORS, uniqueValuesOf } from "./metadataText";
import type { AssetMetadata, AssetProvenance, RegistrationInput, RegistrationPreflight } from "./types";
import type { AccountDefinition } from "../accounts/types";

export type RegistrationScope = "account" | "all";

export interface RegistrationForm extends DescriptiveFields {
  sourcePath: string;
  filename: string;
  type: string;
  scope: RegistrationScope;
}

export type RegistrationTextField = Exclude<keyof RegistrationForm, "scope">;

export function initialRegistrationForm(account: AccountDefinition): RegistrationForm {
  return {
    sourcePath: "",
    filename: "",
    type: account.enabledAssetTypes[0] ?? "image",
    scope: "account",
    label: "",
    description: "",
    tags: "",
    recommendedUses: "",
    avoidUses: "",
    aliases: "",
    sourceType: "generated",
    source: "",
    creator: "",
    license: "",
    landingUrl: "",
    licenseStatus: "review_required",
    originAccount: account.slug,
    episodeIds: "",
  };
}

export const registrationList = (text: string) => uniqueValuesOf(text, REGISTRATION_SEPARATORS);

export function registrationInputOf(form: RegistrationForm, account: AccountDefinition): RegistrationInput {
  const provenance: AssetProvenance = {
    sourceType: form.sourceType.trim(),
    source: form.source.trim(),
    licenseStatus: form.licenseStatus,
  };
  for (const key of ["creator", "license", "landingUrl"] as const) {
    const value = form[key].trim();
    if (value !== "") provenance[key] = value;
  }
  return {
    sourcePath: form.sourcePath,
    type: form.type,
    filename: form.filename,
    label: form.label,
    description: form.description,
    accountScopes: form.scope === "all" ? ["all"] : [account.slug],
    tags: registrationList(form.tags),
    recommendedUses: registrationList(form.recommendedUses),
    avoidUses: registrationList(form.avoidUses),
    aliases: registrationList(form.aliases),
    provenance,
    origin: { account: form.originAccount.trim(), episodeIds: registrationList(form.episodeIds) },
  };
}

const IMAGE_TYPES = ["image", "character", "motion_element", "soul", "higgsfield_element"];
const SOUND_TYPES = ["audio", "music", "sfx"];
const MOVIE_TYPES = ["video", "character"];
const EFFECT_TYPES = ["vfx", "transition", "font_effect"];

const typesByExtension: Readonly<Record<string, readonly string[]>> = Object.freeze({
  png: IMAGE_TYPES,
  jpg: IMAGE_TYPES,
  jpeg: IMAGE_TYPES,
  mp3: SOUND_TYPES,
  wav: SOUND_TYPES,
  mp4: MOVIE_TYPES,
  webm: MOVIE_TYPES,
  ttf: ["font"],
  otf: ["font"],
  woff: ["font"],
  woff2: ["font"],
  json: EFFECT_TYPES,
});

/** The extensions the file dialog offers: every one that some asset type takes. */
export const REGISTRATION_EXTENSIONS: readonly string[] = Object.freeze(Object.keys(typesByExtension));

export const registrationDialogOptions: Readonly<OpenDialogOptions> = Object.freeze({
  directory: false,
  multiple: false,
  title: "登録する素材ファイルを選択",
  filters: [{ name: "対応素材", extensions: [...REGISTRATION_EXTENSIONS] }],
});

/** The last part of a path, separated by "/" or "\". */
export function fileNameOf(path: string): string {
  return path.split(/[/\\]/).pop() ?? "";
}

/** The asset types a file of this name can be, by its extension (the whole name without a dot). */
export function typeCandidatesOf(filename: string): readonly string[] {
  const extension = filename.slice(filename.lastIndexOf(".") + 1).toLowerCase();
  return Object.hasOwn(typesByExtension, extension) ? typesByExtension[extension]! : [];
}

/** The current type when the file can be it and the account takes it, else the account's first such type. */
export function typeForFile(currentType: string, candidates: readonly string[], account: AccountDefinition): string {
  const enabled = account.enabledAssetTypes;
  if (candidates.includes(currentType) && enabled.includes(currentType)) return currentType;
  return enabled.find((type) => candidates.includes(type)) ?? currentType;
}

/** Why this account cannot take the file, when the file has types and the account takes none of them. */
export function candidateProblemOf(candidates: readonly string[], account: AccountDefinition): string | undefined {
  if (candidates.length === 0 || candidates.some((type) => account.enabledAssetTypes.includes(type))) return undefined;
  return `このアカウントでは${assetTypeLabelOf(candidates[0]!)}素材を登録できません。対応するアカウントへ切り替えるか、別のファイルを選択してください。`;
}

/** The first check the form fails before a preflight may be sent, or undefined. */
export function registrationProblemOf(form: RegistrationForm, account: AccountDefinition): string | undefined {
  if (form.sourcePath === "") return "登録する素材ファイルを選択してください。";
  if (form.filename === "") return "安全なファイル名を入力してください。";
  const candidateProblem = candidateProblemOf(typeCandidatesOf(form.filename), account);
  if (candidateProblem !== undefined) return candidateProblem;
  if (form.label.trim() === "" || form.description.trim() === "") return "日本語ラベルと説明を入力してください。";
  if (form.sourceType.trim() === "" || form.source.trim() === "") return "出所種別と出所名を入力してください。";
  if (form.originAccount.trim() === "") return "作成元アカウントを入力してください。";
  if (!account.enabledAssetTypes.includes(form.type)) {
    return `このアカウントでは${assetTypeLabelOf(form.type)}素材を登録できません。素材タイプまたはアカウントを変更してください。`;
  }
  return undefined;
}

/**
 * The entry that holds the proposed id or path, when it is not the duplicate itself: a merge into
 * the duplicate may reuse its own id and path, another asset's never.
 */
export function blockingConflictOf(preflight: RegistrationPreflight): AssetMetadata | undefined {
  const { duplicate } = preflight;
  for (const conflict of [preflight.idConflict, preflight.pathConflict]) {
    if (conflict && (!duplicate || conflict.id !== duplicate.id)) return conflict;
  }
  return undefined;
}
