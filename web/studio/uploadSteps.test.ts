// @vitest-environment node
import { describe, expect, it } from "vitest";
import { fileNameOf, idleUpload, uploadPercent, uploadReducer, type UploadAction, type UploadState } from "./uploadSteps";

const running = (sentBytes: number, totalBytes: number | null, fileName = "a.mp4"): UploadState => ({ kind: "running", fileName, sentBytes, totalBytes });

describe("uploadReducer", () => {
  it.each<[string, UploadState, UploadAction, UploadState]>([
    ["a pick starts without figures", idleUpload, { type: "started", fileName: "a.mp4" }, running(0, null)],
    ["a figure moves the bar", running(0, null), { type: "progressed", sentBytes: 10, totalBytes: 40 }, running(10, 40)],
    ["a late, smaller figure keeps it", running(30, 40), { type: "progressed", sentBytes: 20, totalBytes: 40 }, running(30, 40)],
    ["a figure after the answer brings nothing back", idleUpload, { type: "progressed", sentBytes: 40, totalBytes: 40 }, idleUpload],
    ["the answer ends it", running(40, 40), { type: "finished" }, idleUpload],
    ["a refusal keeps the file's name", running(10, 40), { type: "failed", message: "容量不足" }, { kind: "failed", fileName: "a.mp4", message: "容量不足" }],
    ["the next pick clears a refusal", { kind: "failed", fileName: "a.mp4", message: "x" }, { type: "started", fileName: "b.png" }, running(0, null, "b.png")],
  ])("%s", (_case, state, action, next) => {
    expect(uploadReducer(state, action)).toEqual(next);
  });

  it("gives the share sent once the total is known", () => {
    expect([uploadPercent(running(0, null)), uploadPercent(running(1, 3)), uploadPercent(running(3, 3)), uploadPercent(idleUpload)]).toEqual([null, 33, 100, null]);
  });

  it("names the file by the path's last component", () => {
    expect([fileNameOf("/home/user/撮影/新歓 PV.mp4"), fileNameOf("C:\\\\clips\\\\a.mov"), fileNameOf("b.png")]).toEqual(["新歓 PV.mp4", "a.mov", "b.png"]);
  });
});
