// @vitest-environment node
import { describe, expect, it } from "vitest";
import { capacity, caption, captionStyle, clip, cleanClips, deepFreeze, portrait, sticker, testCadence, testRhythm, tracksOf, withClips } from "./planFixtures";
import { clipsOfTrack, scorePlanQuality } from "./planQuality";
import { runPlanQualityLoop } from "./planQualityLoop";
import { bestTextPosition, revisePlanTextLayout } from "./planRevision";
import { safeAreaOf } from "./planGeometry";
import type { PlanTrack, SubjectZone } from "./planTypes";

const safeArea = safeAreaOf(portrait);

function revise(tracks: PlanTrack[], zones: SubjectZone[] = [], iteration = 1) {
  const { issues } = scorePlanQuality(tracks, portrait, testCadence, testRhythm, 10000, zones, null);
  return revisePlanTextLayout(tracks, portrait, issues, iteration, zones, null);
}

const revisedText = (tracks: PlanTrack[], id = "c") => clipsOfTrack(tracks, "text").find((entry) => entry.id === id)?.template?.properties.text;

describe("revisePlanTextLayout", () => {
  it("a caption 1,200 pixels wide is scaled to the safe width and moved inside it", () => {
    const result = revise(withClips(caption("c", 1000, 3000, { maxWidth: 1200, x: 0 })));
    // 60 × 982 / 1200 = 49.1; the box is then 982 × 58.8 with its corner at the safe area's edge.
    expect(revisedText(result.tracks)).toMatchObject({ fontSizePx: 49, maxWidth: 982, x: 49, y: 800, maxHeight: 59 });
    expect(result.changedProperties).toEqual(["c.text.fontSizePx", "c.text.maxWidth", "c.text.x"]);
    expect(clipsOfTrack(result.tracks, "text")[0]?.template?.adjustments).toEqual([
      { property: "text.position", reason: "合成品質検査1回目で枠内収まりと他レイヤーとの衝突を自動補正" },
    ]);
  });

  it.each([
    // The factor never goes below 0.72: 60 × 0.72 = 43.2.
    [2000, 60, 43],
    // The size never goes below 18.
    [1200, 20, 18],
  ])("a box %i wide at %i px is drawn at %i px", (maxWidth, fontSizePx, size) => {
    const result = revise(withClips(caption("c", 1000, 3000, { maxWidth, fontSizePx, x: 0 })));
    expect(revisedText(result.tracks)).toMatchObject({ fontSizePx: size, maxWidth: 982 });
  });

  it("joins a badly broken caption and pages it to its capacity", () => {
    const result = revise(withClips(caption("c", 1000, 3000, { content: "トレー\nニング" }, {}, { textCapacity: capacity(40, 10, 4) })), [], 2);
    expect(revisedText(result.tracks)).toMatchObject({ content: "トレーニング", fontSizePx: 60 });
    expect(result.changedProperties).toEqual(["c.text.content", "c.text.fontSizePx"]);
    expect(clipsOfTrack(result.tracks, "text")[0]?.template?.adjustments[0]?.reason).toBe("合成品質検査2回目で枠内収まりと他レイヤーとの衝突を自動補正");
  });

  it("shrinks a caption over its capacity to the size that fits", () => {
    // r = min(1, 6 / 12, 3 / 12) = 0.25, held at 0.45: floor(60 × 0.45) = 27.
    const result = revise(withClips(caption("c", 1000, 3000, { content: "あいうえおかきくけこさし" }, {}, { textCapacity: capacity(6, 3, 2) })));
    expect(revisedText(result.tracks)?.fontSizePx).toBe(27);
    expect(result.changedProperties).toContain("c.text.fontSizePx");
  });

  it("moves a caption off a subject", () => {
    const zones = [{ startMs: 0, endMs: 10000, rect: { x: 0, y: 700, width: 1080, height: 300 } }];
    const result = revise(withClips(caption("c", 1000, 3000)), zones);
    expect(result.changedProperties).toEqual(["c.text.y"]);
    expect(revisedText(result.tracks)?.y).toBeCloseTo(608.08, 6);
  });

  it("drops an asset sticker with a matte background, and only an asset", () => {
    const tracks = withClips(
      sticker("phone", 1000, 3000, { contentType: "asset", x: 100, y: 100, width: 200, height: 200, fillOpacity: 100 }),
      sticker("photo", 4000, 5000, { contentType: "icon", assetRef: "a.jpg", x: 100, y: 100, width: 200, height: 200 }),
    );
    const result = revise(tracks);
    expect(clipsOfTrack(result.tracks, "sticker").map((entry) => entry.id)).toEqual(["photo"]);
    expect(result.changedProperties).toEqual(["phone.sticker.assetRef"]);
  });

  it("leaves a caption without faults as it is", () => {
    const tracks = withClips(caption("c", 1000, 3000), caption("wide", 5000, 7000, { maxWidth: 1200, x: 0 }));
    const result = revise(tracks);
    expect(clipsOfTrack(result.tracks, "text")[0]).toBe(clipsOfTrack(tracks, "text")[0]);
    expect(result.changedProperties.every((path) => path.startsWith("wide."))).toBe(true);
  });
});

describe("bestTextPosition", () => {
  const style = captionStyle();
  it("stays at the clamped position without obstacles", () => {
    expect(bestTextPosition(captionStyle({ x: 0 }), portrait, safeArea, [])).toEqual({ x: 49, y: 800 });
  });

  it("takes the least covered of the six candidates, the nearest on a tie", () => {
    // Heights 0.16 and 0.32 of the safe area both clear a band from 700 to 1000; 0.32 is nearer.
    const best = bestTextPosition(style, portrait, safeArea, [{ x: 0, y: 700, width: 1080, height: 300 }]);
    expect(best.x).toBe(240);
    expect(best.y).toBeCloseTo(134 + 1594 * 0.32 - 36, 6);
  });

  it("takes the earlier candidate when cover and distance tie", () => {
    // Everything is covered alike; the current corner is the first candidate and the nearest.
    expect(bestTextPosition(style, portrait, safeArea, [{ x: 0, y: 0, width: 1080, height: 1920 }])).toEqual({ x: 240, y: 800 });
  });
});

describe("runPlanQualityLoop", () => {
  const loop = (tracks: PlanTrack[]) => runPlanQualityLoop(tracks, portrait, testCadence, testRhythm, 10000, [], null);

  it("a plan without issues passes in one pass with no changes", () => {
    const result = loop(withClips(caption("c", 1000, 3000)));
    expect(result.quality).toEqual({
      threshold: 0.92,
      score: 1,
      status: "passed",
      iterations: [{ iteration: 1, score: 1, changedProperties: [], remainingIssues: [] }],
    });
  });

  it("records the revision that made a plan pass", () => {
    const result = loop(withClips(caption("c", 1000, 3000, { maxWidth: 1200, x: 0 })));
    expect(result.quality.status).toBe("passed");
    expect(result.quality.iterations).toEqual([{ iteration: 1, score: 1, changedProperties: ["c.text.fontSizePx", "c.text.maxWidth", "c.text.x"], remainingIssues: [] }]);
  });

  it("stops when a revision changes nothing", () => {
    const gap = tracksOf([
      ...cleanClips().filter((entry) => entry.track !== "cut"),
      clip("cut", "k1", 0, 4000),
      clip("cut", "k2", 4002, 8000),
      clip("cut", "k3", 8000, 10000),
    ]);
    const result = loop(gap);
    expect(result.quality.score).toBe(0.76);
    expect(result.quality.status).toBe("needs-review");
    expect(result.quality.iterations).toEqual([
      {
        iteration: 1,
        score: 0.76,
        changedProperties: [],
        remainingIssues: [{ code: "cut-coverage", timeMs: 0, clipIds: ["k1", "k2", "k3"], message: "カットが出力尺を連続して覆っていません" }],
      },
    ]);
  });

  it("keeps revising while revisions change something and the plan still fails", () => {
    const tracks = tracksOf([
      ...cleanClips().filter((entry) => entry.track !== "cut"),
      clip("cut", "k1", 0, 4000),
      clip("cut", "k2", 4002, 8000),
      clip("cut", "k3", 8000, 10000),
      caption("c", 1000, 3000, { maxWidth: 1200, x: 0 }),
    ]);
    const result = loop(tracks);
    expect(result.quality.iterations.map((pass) => [pass.iteration, pass.score, pass.changedProperties.length])).toEqual([
      [1, 0.76, 3],
      [2, 0.76, 0],
    ]);
    expect(result.quality.score).toBe(0.76);
  });

  it("never changes its input", () => {
    const tracks = deepFreeze(withClips(caption("c", 1000, 3000, { maxWidth: 1200, x: 0 }), sticker("phone", 1000, 3000, { contentType: "asset", fillOpacity: 100 })));
    const before = JSON.stringify(tracks);
    const result = loop(tracks);
    expect(JSON.stringify(tracks)).toBe(before);
    expect(clipsOfTrack(result.tracks, "sticker")).toEqual([]);
  });
});
