// @vitest-environment node
import { describe, expect, it } from "vitest";
import { confirmTextCalibration, normalizeBlueprint, withTextStyleDefaults, type BlueprintItem } from "../../blueprint";
import { documentOf, textStyle, timedItem } from "../../blueprint/testDocuments";
import { eachTestInTimeZone } from "../../../shell/testTimeZone";
import { calibrationStatus, confirmationText } from "./status";

eachTestInTimeZone("Asia/Tokyo");

function itemOf(text = textStyle()): BlueprintItem & { text: NonNullable<BlueprintItem["text"]> } {
  const doc = normalizeBlueprint(documentOf([timedItem("text", "t", { text, textCalibration: { detectedValue: withTextStyleDefaults(text) } })]));
  const item = doc.timeline[0]?.items[0];
  if (!item?.text) throw new Error("no text item");
  return { ...item, text: item.text };
}

describe("calibration status", () => {
  it("counts the changes from the analysed value and follows the confirmation", () => {
    const item = itemOf();
    expect(confirmationText(calibrationStatus(item, item.text))).toBe("未確認");
    expect(calibrationStatus(item, item.text).differences).toBe(0);
    const larger = { ...item.text, fontSizePx: 80 };
    expect(calibrationStatus(item, larger).differences).toBe(1);

    const doc = confirmTextCalibration(normalizeBlueprint(documentOf([{ ...item, text: larger }])), "t", "2026-05-03T05:07:00.000Z");
    const confirmed = doc.timeline[0]?.items[0];
    if (!confirmed?.text) throw new Error("no text item");
    const status = calibrationStatus(confirmed, confirmed.text);
    expect(status).toMatchObject({ state: "confirmed", differences: 1 });
    expect(confirmationText(status)).toBe("確認済み 5/3 14:07");
    const recoloured = { ...confirmed.text, color: "#ff0000" };
    expect(confirmationText(calibrationStatus(confirmed, recoloured))).toBe("確認後に変更があります");
  });

  it("shows a confirmation time that is no date as it stands", () => {
    const item = itemOf();
    const status = calibrationStatus({ textCalibration: { confirmedValue: item.text, confirmedAt: "昨日" } }, item.text);
    expect(confirmationText(status)).toBe("確認済み 昨日");
  });

  it("compares with the current text when nothing was analysed", () => {
    const item = itemOf();
    expect(calibrationStatus({}, item.text)).toEqual({ differences: 0, state: "unconfirmed" });
  });
});
