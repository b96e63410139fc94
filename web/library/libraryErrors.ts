// How the library's editing dialogs word a failed command. The native side sends its error record
// (`code`, `message` and the optional `path`, `assetId`, `field`); the dialogs show its message and
// never read meaning into the text.
import { errorMessageOf } from "../shell/errors";

export const METADATA_VERSION_CONFLICT = "metadata_version_conflict";

function textMember(value: object, key: string): string | undefined {
  const member = (value as Record<string, unknown>)[key];
  return typeof member === "string" ? member : undefined;
}

/** The error record's code, or undefined for a value that carries none. */
export function errorCodeOf(error: unknown): string | undefined {
  return typeof error === "object" && error !== null ? textMember(error, "code") : undefined;
}

export function registrationErrorMessage(error: unknown): string {
  return errorMessageOf(error, "素材登録に失敗しました。入力内容とライブラリ状態を確認してください。");
}

/** The message, then what it concerns: the asset, the field and the place, those that are given. */
export function libraryErrorMessage(error: unknown): string {
  if (typeof error === "string") return error;
  if (typeof error === "object" && error !== null) {
    const message = textMember(error, "message");
    if (message !== undefined) {
      const targets = [
        ["素材: ", textMember(error, "assetId")],
        ["項目: ", textMember(error, "field")],
        ["場所: ", textMember(error, "path")],
      ]
        .filter((entry): entry is [string, string] => entry[1] !== undefined)
        .map(([caption, value]) => caption + value);
      return targets.length > 0 ? `${message} 対象 — ${targets.join(" / ")}` : message;
    }
  }
  return "メタデータを保存できませんでした。入力内容とライブラリ状態を確認してください。";
}
