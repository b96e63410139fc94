import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useState, type ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../../../shell/testBridge";
import { eachTestInTimeZone } from "../../../shell/testTimeZone";
import { createDefaultBlueprint, selectConnectorCandidate, type BlueprintItem, type ConnectorAnalysis, type TeacherVideoBlueprint } from "../../blueprint";
import { buttonNamed } from "../testLayout";
import { BgmCandidates } from "./BgmCandidates";
import { SfxComparison } from "./SfxComparison";
import { VisualCandidates } from "./VisualCandidates";
import { WaveformCard, WaveformViewContext } from "./WaveformCard";
import type { CreateWaveformView, WaveformEvent, WaveformStyle } from "./waveformView";

afterEach(cleanup);
eachTestInTimeZone("Asia/Tokyo");

const sample = createDefaultBlueprint("korvena");
const sampleItem = (id: string): BlueprintItem => sample.timeline.flatMap((track) => track.items).find((item) => item.id === id)!;

const analysis: ConnectorAnalysis = {
  query: "soft impact whoosh",
  analyzedAt: "2026-05-03T14:05:00+09:00",
  candidates: [
    {
      id: "c1",
      title: "Impact Soft 04",
      tags: ["impact", "soft", "short"],
      similarity: 0.876,
      previewUrl: "https://cdn.example/c1.mp3",
      pageUrl: "https://www.epidemicsound.com/sfx/c1/",
    },
    {
      id: "c2",
      title: "Swipe Air 02",
      tags: ["swipe", "air"],
      bpm: 119.6,
      libraryAssetId: "se-swipe-air",
      previewUrl: "http://cdn.example/c2.mp3",
      pageUrl: "javascript:alert(1)",
    },
  ],
};

/** A recording waveform drawing: what each view was made with, and a way to fire its events. */
function recordingViews() {
  const views: { url?: string; style: WaveformStyle; destroyed: boolean; fire(event: WaveformEvent): void; fail(): void; toggles: number }[] = [];
  const create: CreateWaveformView = (_container, style) => {
    const listeners = new Map<WaveformEvent, (() => void)[]>();
    let reject: (error: Error) => void = () => {};
    const view = {
      style,
      destroyed: false,
      toggles: 0,
      url: undefined as string | undefined,
      fire: (event: WaveformEvent) => listeners.get(event)?.forEach((listener) => listener()),
      fail: () => reject(new Error("decode failed")),
    };
    views.push(view);
    return {
      load: (url) => {
        view.url = url;
        return new Promise<void>((_resolve, rejectLoad) => (reject = rejectLoad));
      },
      playPause: async () => {
        view.toggles += 1;
      },
      on: (event, listener) => listeners.set(event, [...(listeners.get(event) ?? []), listener]),
      destroy: () => {
        view.destroyed = true;
      },
    };
  };
  const wrap = ({ children }: { children: ReactNode }) => <WaveformViewContext.Provider value={create}>{children}</WaveformViewContext.Provider>;
  return { views, wrap };
}

/** The shell's part: the adopted candidate goes through the document, as in the editor. */
function Adopting({ initial, render: renderItem }: { initial: BlueprintItem; render(item: BlueprintItem, onSelect: (id: string) => void): ReactNode }) {
  const [document, setDocument] = useState<TeacherVideoBlueprint>(() => ({
    ...sample,
    timeline: sample.timeline.map((track) => ({ ...track, items: track.items.map((item) => (item.id === initial.id ? initial : item)) })),
  }));
  const item = document.timeline.flatMap((track) => track.items).find((entry) => entry.id === initial.id)!;
  return <>{renderItem(item, (id) => setDocument((current) => selectConnectorCandidate(current, item.id, id)))}</>;
}

describe("the SE comparison", () => {
  it("without an analysis names Epidemic Sound, shows the empty candidate B and no excerpt audio", () => {
    const { wrap } = recordingViews();
    render(<SfxComparison root={undefined} item={sampleItem("se-01")} onSelect={() => {}} />, { wrapper: wrap });
    expect(screen.getByText("00:01.18 の抽出音と、ChatGPTがEpidemic Soundから探した候補を比較します。")).toBeTruthy();
    const results = document.querySelector(".blueprint-connector-results")!;
    expect(results.textContent).toBe(
      "CONNECTOR ANALYSIS候補はまだありませんChatGPTで $analyze-video-blueprint を実行すると、Epidemic Soundの候補がBLUEPRINTへ反映されます。",
    );
    expect(document.querySelector(".blueprint-sfx-candidate")?.textContent).toBe("候補B未選択Epidemic Sound Connectorの分析後に表示");
    const waveform = document.querySelector(".blueprint-waveform")!;
    expect(within(waveform as HTMLElement).getByText("抽出音声がありません")).toBeTruthy();
    expect(buttonNamed("元動画から抽出を再生").disabled).toBe(true);
    expect(waveform.querySelector(".blueprint-waveform-subtitle")?.textContent).toBe("解析を再実行すると、元動画から切り分けたSEを試聴できます");
    const settings = screen.getByRole("region", { name: "音声プロパティ" });
    expect(Array.from(settings.querySelectorAll("tr"), (row) => row.textContent)).toEqual([
      "開始 / 終了00:01.18 / 00:01.70",
      "フェードイン40 ms",
      "フェードアウト120 ms",
      "音量-2.0 dB",
      "パン中央",
    ]);
  });

  it("compares the first candidate until one is adopted, then the adopted one", () => {
    const { wrap } = recordingViews();
    render(
      <Adopting
        initial={{ ...sampleItem("se-01"), connectorAnalysis: analysis }}
        render={(item, onSelect) => <SfxComparison root="/repo" item={item} onSelect={onSelect} />}
      />,
      { wrapper: wrap },
    );
    const candidateB = () => document.querySelector(".blueprint-sfx-candidate")!;
    expect(candidateB().textContent).toContain("CANDIDATE B · 比較候補Impact Soft 04");
    expect(candidateB().textContent).toContain("Connector類似度 0.88");
    const cards = document.querySelectorAll(".blueprint-connector-candidate");
    fireEvent.click(within(cards[1] as HTMLElement).getByText("この候補を採用"));
    expect(candidateB().textContent).toContain("CANDIDATE B · 採用中Swipe Air 02");
    expect(candidateB().querySelector(".blueprint-sfx-candidate-meta")?.textContent).toBe("swipe / air");
    expect(cards[1]?.className).toContain("is-selected");
    expect(within(cards[1] as HTMLElement).getByText("採用中")).toBeTruthy();
  });

  it("lists each candidate with its chips, and plays only HTTPS previews", () => {
    const { wrap } = recordingViews();
    render(<SfxComparison root="/repo" item={{ ...sampleItem("se-01"), connectorAnalysis: analysis }} onSelect={() => {}} />, { wrapper: wrap });
    expect(document.querySelector(".blueprint-connector-query")?.textContent).toBe("検索条件soft impact whoosh5/3 14:05");
    const [first, second] = Array.from(document.querySelectorAll<HTMLElement>(".blueprint-connector-candidate"));
    expect(Array.from(first!.querySelectorAll(".blueprint-chip-list li"), (chip) => chip.textContent)).toEqual(["類似度 0.88", "impact", "soft"]);
    expect(Array.from(second!.querySelectorAll(".blueprint-chip-list li"), (chip) => chip.textContent)).toEqual(["素材ライブラリ保存済み", "120 BPM", "swipe", "air"]);
    expect(first!.querySelector("audio")?.getAttribute("src")).toBe("https://cdn.example/c1.mp3");
    expect(first!.querySelector("audio")?.getAttribute("preload")).toBe("none");
    expect(second!.querySelector("audio")).toBeNull();
  });

  it("changes nothing when the adopted candidate is pressed again", () => {
    const onSelect = vi.fn();
    const { wrap } = recordingViews();
    render(<SfxComparison root="/repo" item={{ ...sampleItem("se-01"), connectorAnalysis: { ...analysis, selectedCandidateId: "c1" } }} onSelect={onSelect} />, {
      wrapper: wrap,
    });
    fireEvent.click(screen.getByText("採用中"));
    expect(onSelect).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText("この候補を採用"));
    expect(onSelect).toHaveBeenCalledWith("c2");
  });

  it("opens only a web page as the candidate's page, through the system opener", async () => {
    const bridge = installFakeBridge();
    try {
      const { wrap } = recordingViews();
      render(<SfxComparison root="/repo" item={{ ...sampleItem("se-01"), connectorAnalysis: analysis }} onSelect={() => {}} />, { wrapper: wrap });
      const pages = screen.getAllByText("素材ページ");
      expect(pages).toHaveLength(1);
      await act(async () => fireEvent.click(pages[0]!));
      expect(bridge.calls).toEqual([{ cmd: "plugin:opener|open_url", args: { url: "https://www.epidemicsound.com/sfx/c1/" } }]);
    } finally {
      bridge.remove();
    }
  });

  it.each([
    ["sfx/impact.wav", "/repo/sfx/impact.wav"],
    ["../outside.wav", undefined],
  ])("plays the excerpt %j from the root", (assetPath, path) => {
    const bridge = installFakeBridge();
    try {
      const { views, wrap } = recordingViews();
      const item = { ...sampleItem("se-01"), sourceAudioExcerpt: { title: "抽出SE", sourceStartMs: 1180, sourceEndMs: 1700, analysisMethod: "onset", assetPath } };
      render(<SfxComparison root="/repo/" item={item} onSelect={() => {}} />, { wrapper: wrap });
      expect(views.map((view) => view.url)).toEqual(path === undefined ? [] : [`tolmira-file://localhost${path}`]);
      expect(document.querySelector(".blueprint-waveform-subtitle")?.textContent).toBe("00:01.18〜00:01.70 · onset");
    } finally {
      bridge.remove();
    }
  });
});

describe("the waveform card", () => {
  it("draws each variant in its fixed colours", () => {
    const { views, wrap } = recordingViews();
    render(
      <>
        <WaveformCard variant="source" title="A" subtitle="" url="https://cdn.example/a.wav" />
        <WaveformCard variant="candidate" title="B" subtitle="" url="https://cdn.example/b.wav" />
      </>,
      { wrapper: wrap },
    );
    const shared = { height: 68, cursorColor: "#315fe3", cursorWidth: 2, barWidth: 2, barGap: 2, barRadius: 2, normalize: true };
    expect(views.map((view) => view.style)).toEqual([
      { ...shared, waveColor: "#aab4bf", progressColor: "#e05f79" },
      { ...shared, waveColor: "#79a995", progressColor: "#315fe3" },
    ]);
    expect(Array.from(document.querySelectorAll(".blueprint-waveform-kicker"), (kicker) => kicker.textContent)).toEqual(["SOURCE A", "CANDIDATE B"]);
  });

  it("toggles with the view's play and pause, and shows a failed load", async () => {
    const { views, wrap } = recordingViews();
    render(<WaveformCard variant="source" title="抽出SE" subtitle="onset" url="https://cdn.example/a.wav" />, { wrapper: wrap });
    const play = buttonNamed("抽出SEを再生");
    fireEvent.click(play);
    expect(views[0]?.toggles).toBe(1);
    act(() => views[0]!.fire("play"));
    expect(play.textContent).toBe("Ⅱ");
    act(() => views[0]!.fire("finish"));
    expect(play.textContent).toBe("▶");
    await act(async () => views[0]!.fail());
    expect(play.disabled).toBe(true);
    expect(document.querySelector(".blueprint-waveform-subtitle")?.textContent).toBe("抽出音声を読み込めませんでした");
  });

  it("replaces its view for a new address and ignores the old one's failure", async () => {
    const { views, wrap } = recordingViews();
    const { rerender, unmount } = render(<WaveformCard variant="source" title="A" subtitle="onset" url="https://cdn.example/a.wav" />, { wrapper: wrap });
    rerender(<WaveformCard variant="source" title="A" subtitle="onset" url="https://cdn.example/b.wav" />);
    expect(views.map((view) => [view.url, view.destroyed])).toEqual([
      ["https://cdn.example/a.wav", true],
      ["https://cdn.example/b.wav", false],
    ]);
    await act(async () => views[0]!.fail());
    expect(buttonNamed("Aを再生").disabled).toBe(false);
    unmount();
    expect(views[1]?.destroyed).toBe(true);
  });
});

describe("the BGM candidates", () => {
  const match = {
    title: "Minimal Beat 03",
    bpm: 118.4,
    waveformCorrelation: 0.5,
    chromaSimilarity: 0.91234,
    offsetMs: 2500,
    analysisMethod: "chroma+xcorr",
    assetPath: "bgm/minimal-beat-03.mp3",
  };

  it("shows the library match with its figures and player", () => {
    const bridge = installFakeBridge();
    try {
      render(<BgmCandidates root="/repo" item={{ ...sampleItem("bgm-01"), localAudioMatch: match }} onSelect={() => {}} />);
      const card = document.querySelector(".blueprint-local-match")!;
      expect(card.querySelector(".blueprint-local-match-head span")?.textContent).toBe("開始オフセット 00:02.50");
      expect(Array.from(card.querySelectorAll(".blueprint-chip-list li"), (chip) => chip.textContent)).toEqual(["約118 BPM", "波形相関 0.500", "クロマ整合 0.912"]);
      const player = screen.getByLabelText("類似BGM候補を再生");
      expect(player.getAttribute("src")).toBe("tolmira-file://localhost/repo/bgm/minimal-beat-03.mp3");
      expect(player.textContent).toBe("音声を再生できません。");
      expect(card.querySelector(".blueprint-connector-candidate")?.className).toContain("is-selected");
    } finally {
      bridge.remove();
    }
  });

  it("asks for the library root before the match can be heard, and shows the fixed settings", () => {
    render(<BgmCandidates root={undefined} item={{ ...sampleItem("bgm-01"), localAudioMatch: match }} onSelect={() => {}} />);
    expect(screen.getByText("ライブラリルートを読み込むと試聴できます。")).toBeTruthy();
    const settings = screen.getByRole("region", { name: "現在の設計" });
    expect(Array.from(settings.querySelectorAll("tr"), (row) => row.textContent)).toEqual([
      "開始 / 終了00:00.00 / 00:32.00",
      "フェードイン800 ms",
      "フェードアウト1,200 ms",
      "音量-18 dB",
      "ダッキング音声優先",
    ]);
  });
});

describe("the visual candidates", () => {
  it.each([
    ["broll-01", "ENVATO · CONNECTOR RESULT", "B-roll候補"],
    ["sticker-01", "ENVATO · CONNECTOR RESULT", "ステッカーを編集"],
    ["overlay-01", "FULL-FRAME EFFECT", "全画面オーバーレイ候補"],
  ])("%s names its kind and Envato", (id, kicker, heading) => {
    render(<VisualCandidates item={sampleItem(id)} onSelect={() => {}} onStickerChange={() => {}} />);
    expect(screen.getByText(kicker)).toBeTruthy();
    expect(screen.getByRole("heading", { name: heading })).toBeTruthy();
    expect(document.querySelector(".blueprint-connector-results")?.textContent).toContain("Envatoの候補がBLUEPRINTへ反映されます。");
  });

  it("shows HTTPS images, else the placeholder", () => {
    const item: BlueprintItem = {
      ...sampleItem("se-01"),
      id: "broll-x",
      kind: "b-roll",
      connectorAnalysis: {
        query: "gym",
        candidates: [
          { id: "v1", title: "Gym wide", tags: [], imageUrl: "https://envato.example/v1.jpg" },
          { id: "v2", title: "Gym close", tags: [], imageUrl: "data:image/svg+xml,<svg/>" },
        ],
      },
    };
    render(<VisualCandidates item={item} onSelect={() => {}} onStickerChange={() => {}} />);
    const cards = document.querySelectorAll(".blueprint-connector-candidate");
    expect(cards[0]?.querySelector("img")?.getAttribute("src")).toBe("https://envato.example/v1.jpg");
    expect(cards[0]?.querySelector("img")?.getAttribute("alt")).toBe("");
    expect(cards[1]?.querySelector("img")).toBeNull();
    expect(cards[1]?.querySelector(".blueprint-connector-image--placeholder")?.textContent).toBe("ENVATO");
  });
});
