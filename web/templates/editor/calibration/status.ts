// How far the calibrated text has moved from what the analysis found, and whether the user's
// confirmation still stands.
import { countTextStyleDifferences, type BlueprintItem, type BlueprintTextStyle } from "../../blueprint";
import { formatShortDateTime } from "../format";

export type ConfirmationState = "confirmed" | "changed-since-confirmation" | "unconfirmed";

export interface CalibrationStatus {
  /** Properties in which the current text differs from the analysed value. */
  differences: number;
  state: ConfirmationState;
  /** The confirmation's date as shown, when confirmed. */
  confirmedDate?: string;
}

export function calibrationStatus(item: Pick<BlueprintItem, "textCalibration">, text: BlueprintTextStyle): CalibrationStatus {
  const calibration = item.textCalibration;
  const differences = countTextStyleDifferences(calibration?.detectedValue ?? text, text);
  const { confirmedAt, confirmedValue } = calibration ?? {};
  if (confirmedAt === undefined || confirmedValue === undefined) return { differences, state: "unconfirmed" };
  if (countTextStyleDifferences(confirmedValue, text) !== 0) return { differences, state: "changed-since-confirmation" };
  return { differences, state: "confirmed", confirmedDate: formatShortDateTime(confirmedAt) };
}

export function confirmationText(status: CalibrationStatus): string {
  if (status.state === "confirmed") return `確認済み ${status.confirmedDate ?? ""}`;
  if (status.state === "changed-since-confirmation") return "確認後に変更があります";
  return "未確認";
}
