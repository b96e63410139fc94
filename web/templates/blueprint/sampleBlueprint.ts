// The sample blueprint: what the editor shows before a stored blueprint has loaded, and the
// starting document of a new account. A 32-second talking-head reel with a fixed hook.
import { normalizeBlueprint } from "./normalize";
import { defaultStickerStyle } from "./sticker";
import { withTextStyleDefaults } from "./textStyle";
import type {
  BlueprintAnalysis,
  BlueprintFlow,
  BlueprintItem,
  BlueprintKind,
  BlueprintTextStyle,
  FlowEdge,
  TeacherVideoBlueprint,
  TeacherVideoBlueprintInput,
} from "./types";
import { blueprintTracks } from "./types";

export const sampleBlueprintId = "default";

/** The sample's hook: a bold white line with a dark stroke that pops in word by word. */
export function hookTextStyle(): BlueprintTextStyle {
  return {
    content: "その編集、最初の3秒で損しています",
    fontFamily: "Hiragino Sans",
    fontSizePx: 68,
    fontWeight: 800,
    x: 92,
    y: 280,
    maxWidth: 896,
    lineHeight: 1.12,
    letterSpacingPx: -1,
    rotationDeg: 0,
    color: "#ffffff",
    strokeColor: "#16232b",
    strokeWidthPx: 5,
    shadowBlurPx: 12,
    effectStack: [
      {
        id: "text-hook-pop",
        presetId: "pop",
        enabled: true,
        order: 0,
        phase: "in",
        startOffsetMs: 0,
        durationMs: 360,
        targetUnit: "word",
        intensity: 72,
        speed: 64,
        repeatCount: 1,
        staggerMs: 42,
      },
    ],
  };
}

type SampleItem = Omit<BlueprintItem, "kind">;

const item = (id: string, label: string, startMs: number, endMs: number, extra: Partial<SampleItem> = {}): SampleItem => ({
  id,
  label,
  startMs,
  endMs,
  ...extra,
});

function sampleItems(): Record<BlueprintKind, SampleItem[]> {
  const hook = hookTextStyle();
  return {
    text: [item("text-hook", "フック文言", 700, 4800, { text: hook, textCalibration: { detectedValue: withTextStyleDefaults(hook) } })],
    speech: [
      item("speech-hook", "固定フックのセリフ", 700, 4800, {
        speech: { transcript: "その編集、最初の3秒で損しています", role: "hook", delivery: "on-camera" },
      }),
    ],
    sticker: [
      item("sticker-01", "注意マーク", 5900, 7400, { sticker: { ...defaultStickerStyle("icon"), iconName: "warning" } }),
      item("sticker-smartphone", "スマホ画面", 13800, 18200, {
        sticker: { ...defaultStickerStyle("asset"), x: 650, y: 980, width: 320, height: 640 },
      }),
    ],
    effect: [item("effect-01", "軽いズーム衝撃", 1100, 1650)],
    overlay: [
      item("overlay-01", "全画面ビネット", 13800, 18200, {
        overlay: { coverage: "full-frame", effectType: "vignette", opacity: 48, intensity: 62, color: "#101722", blurPx: 0, blendMode: "multiply" },
      }),
    ],
    "main-video": [item("main-01", "本人トーク", 0, 8400), item("main-02", "本人トーク", 11200, 32000)],
    bgm: [item("bgm-01", "軽快なミニマルビート", 0, 32000, { durationMode: "full-video" })],
    se: [item("se-01", "類似SE: impact-soft-04", 1180, 1700), item("se-02", "類似SE: swipe-air-02", 8360, 8900)],
    "b-roll": [item("broll-01", "操作の寄り", 8400, 11200), item("broll-02", "結果画面", 18600, 21400)],
  };
}

const steps = (...pairs: [string, string][]) => pairs.map(([label, detail]) => ({ label, detail }));

const edge = (source: string, target: string): FlowEdge => ({ id: `${source}-${target}`, source, target });

function sampleFlow(): BlueprintFlow {
  return {
    nodes: [
      {
        id: "script",
        label: "AI原稿・撮影指示",
        detail: "教師動画の分析結果から、原稿と本人トーク・B-rollの撮影指示をまとめて作成",
        lane: "script",
        position: { x: 0, y: 230 },
        icon: "ai-planning",
        ai: true,
        promptStageId: "script",
        inputs: ["店舗・サービス情報", "教師動画テンプレート"],
        outputs: ["原稿", "本人トーク撮影指示", "B-roll取得・撮影指示"],
        steps: steps(
          ["原稿作成", "フックからCTAまで、教師動画の構成に沿って原稿を作成します。"],
          ["編集計画", "必要なカット、字幕、B-rollの用途と挿入位置を計画します。"],
          ["絵コンテ", "テンプレートで有効な場合だけ、撮影画を絵コンテに変換します。"],
        ),
      },
      {
        id: "camera",
        label: "本人トーク素材",
        detail: "スタッフ本人が縦型で話す、リールの中心となる動画素材",
        lane: "source",
        position: { x: 330, y: 20 },
        icon: "person-video",
        inputs: ["原稿", "本人トーク撮影指示"],
        outputs: ["本人トーク動画"],
        requirement: "required",
      },
      {
        id: "existing-broll",
        label: "既存B-rollから取得",
        detail: "アカウント・共通素材から、指示に合うジム映像を選択",
        lane: "source",
        position: { x: 330, y: 250 },
        icon: "asset-library",
        inputs: ["B-roll取得指示", "既存素材ライブラリ"],
        outputs: ["既存ジムB-roll"],
        requirement: "alternative",
        requirementGroupId: "gym-broll",
        requirementGroupLabel: "B-roll素材",
      },
      {
        id: "shoot-broll",
        label: "B-rollを新規撮影",
        detail: "既存素材で不足する場面を店舗で新たに撮影",
        lane: "source",
        position: { x: 330, y: 455 },
        icon: "camera",
        inputs: ["B-roll撮影指示"],
        outputs: ["新規撮影B-roll"],
        requirement: "alternative",
        requirementGroupId: "gym-broll",
        requirementGroupLabel: "B-roll素材",
      },
      {
        id: "ai-edit",
        label: "AI動画編集ループ",
        detail: "本人トークとB-rollへ教師動画の編集ルールを一括適用",
        lane: "edit",
        position: { x: 730, y: 230 },
        icon: "ai-edit",
        ai: true,
        promptStageId: "render",
        inputs: ["本人トーク動画", "B-roll素材"],
        outputs: ["編集済みリール"],
        steps: steps(
          ["テンポ編集", "無音を詰め、ジャンプカットやズームを教師動画のリズムへ合わせます。"],
          ["字幕編集", "字幕の配置、書体、縁取り、意味別の色分けを適用します。"],
          ["カード／ロゴ", "価格、特典、CTAカードとブランドロゴを適切な場面へ配置します。"],
          ["ステッカー／エフェクト", "イラスト、暗転、紙吹雪、ブラーなどの演出を適用します。"],
          ["音声編集", "本人トークを中心に、音量、強調SE、BGMを調整します。"],
        ),
      },
      {
        id: "render",
        label: "縦型リール動画",
        detail: "投稿に使用できる縦型リールとして書き出し",
        lane: "output",
        position: { x: 1090, y: 245 },
        icon: "reel",
        inputs: ["編集済みリール"],
        outputs: ["投稿用MP4"],
      },
    ],
    edges: [
      edge("script", "camera"),
      edge("script", "existing-broll"),
      edge("script", "shoot-broll"),
      edge("camera", "ai-edit"),
      edge("existing-broll", "ai-edit"),
      edge("shoot-broll", "ai-edit"),
      edge("ai-edit", "render"),
    ],
  };
}

function sampleAnalysis(): BlueprintAnalysis {
  return {
    timedPoints: [
      { id: "hook", atMs: 1400, title: "固定フックを強く見せる", details: ["冒頭3秒は固定文言", "単語ごとにポップ", "impact系の類似SE"] },
      {
        id: "broll",
        atMs: 8500,
        title: "B-rollへ切り替える",
        details: ["本人トークから操作の寄りへ置換", "air系の類似SE", "6フレームの高速トランジション"],
      },
      { id: "overlay", atMs: 15600, title: "画面例を重ねる", details: ["本人は出したまま", "右下へスマホ画面", "テキストは上部へ退避"] },
      { id: "cta", atMs: 28000, title: "CTAを止めて読ませる", details: ["BGMを-4dB", "動きを減らす", "保存を促す固定文言"] },
    ],
    overall: [
      { label: "人物", value: "全体を通して本人が中心" },
      { label: "音声", value: "本人トーク・アフレコなし" },
      { label: "生成AI動画", value: "補足カットのみ使用" },
      { label: "BGM", value: "軽快なミニマルビート / 118 BPM" },
    ],
  };
}

/** The sample blueprint for an account, normalized, so every one of its 13 items has its template. */
export function createDefaultBlueprint(accountSlug: string): TeacherVideoBlueprint {
  const items = sampleItems();
  const document: TeacherVideoBlueprintInput = {
    schemaVersion: 1,
    id: sampleBlueprintId,
    accountSlug,
    title: "教師動画タイムライン",
    durationMs: 32000,
    canvas: { widthPx: 1080, heightPx: 1920 },
    comparison: { status: "not-compared", subVideos: [] },
    timeline: blueprintTracks.map((track) => ({
      id: track.id,
      kind: track.kind,
      label: track.label,
      items: items[track.kind].map(({ id, ...entry }) => ({ id, kind: track.kind, ...entry })),
    })),
    flow: sampleFlow(),
    analysis: sampleAnalysis(),
    templates: [],
  };
  return normalizeBlueprint(document);
}
