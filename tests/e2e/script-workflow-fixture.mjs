// The fixture root of the script workflow test: a type-B account with its script tab on, five
// script options in its app configuration, a teacher blueprint with captions, stickers, an
// overlay, B-roll and four kinds of effects, and preview stills and footage made with ffmpeg.

import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, realpathSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";

export const SHARE_URL = "https://share.norbia.example/scripts";

const hookStyle = {
  content: "その編集、最初の3秒で損しています",
  fontFamily: "Hiragino Sans",
  fontSizePx: 70,
  fontWeight: 800,
  horizontalAnchor: "center",
  verticalAnchor: "top",
  x: 0,
  y: 300,
  maxWidth: 900,
  lineHeight: 1.15,
  letterSpacingPx: -1,
  rotationDeg: 0,
  color: "#ffffff",
  strokeColor: "#16232b",
  strokeWidthPx: 6,
  shadowBlurPx: 12,
  effectStack: [
    { id: "pop", presetId: "pop", enabled: true, order: 0, phase: "in", startOffsetMs: 0, durationMs: 360, targetUnit: "whole", intensity: 30, speed: 60, repeatCount: 1, staggerMs: 0 },
  ],
};

const bodyStyle = {
  ...hookStyle,
  content: "スタッフが見守るから安心",
  fontSizePx: 56,
  verticalAnchor: "bottom",
  y: -420,
  maxWidth: 860,
  color: "#16232b",
  strokeColor: "#ffffff",
  strokeWidthPx: 0,
  shadowBlurPx: 0,
  backgroundColor: "#ffd93d",
  backgroundOpacity: 96,
  backgroundPaddingX: 26,
  backgroundPaddingY: 14,
  backgroundRadiusPx: 18,
  effectStack: [],
};

const item = (id, kind, label, startMs, endMs, extra = {}) => ({ id, kind, label, startMs, endMs, ...extra });
const fixed = { detected: { level: "fixed", timing: { mode: "fixed" } } };
const semiFixed = { detected: { level: "semi-fixed", timing: { mode: "anchor-relative" } } };

function blueprint() {
  const items = {
    text: [
      item("text-hook", "text", "フック文言", 600, 4200, { text: hookStyle, invariance: fixed }),
      item("text-body", "text", "本文テロップ", 6000, 9000, { text: bodyStyle }),
      item("text-cta", "text", "CTA文言", 24000, 28000, { text: { ...bodyStyle, content: "見学は無料" }, invariance: semiFixed }),
    ],
    speech: [
      item("speech-1", "speech", "フック", 600, 4200, { speech: { transcript: "その編集、最初の3秒で損しています", role: "hook" } }),
      item("speech-2", "speech", "本文", 4400, 14000, { speech: { transcript: "スタッフが一人ひとりのペースに合わせて見守るので安心です。", role: "body" } }),
      item("speech-3", "speech", "CTA", 24000, 28000, { speech: { transcript: "見学は無料です。LINEで連絡してください。", role: "cta" } }),
    ],
    sticker: [
      item("sticker-logo", "sticker", "左上ロゴ", 0, 30000, {
        durationMode: "full-video",
        invariance: fixed,
        sticker: { contentType: "asset", assetRef: "/stickers/badge.png", x: 60, y: 70, width: 200, height: 200, opacity: 100, zIndex: 4, clipShape: "ellipse", assetFit: "contain" },
      }),
    ],
    effect: [
      item("fx-zoom", "effect", "軽いズーム衝撃", 1000, 1700, {
        invariance: fixed,
        effect: {
          presetIds: ["punch-zoom"],
          renderMode: "procedural",
          intensity: 70,
          speed: 80,
          originX: 50,
          originY: 38,
          keyframes: [{ offset: 0, scale: 1 }, { offset: 0.4, scale: 1.14 }, { offset: 1, scale: 1 }],
          searchableTags: ["ズーム", "衝撃"],
        },
        connectorAnalysis: {
          query: "punch zoom impact",
          candidates: [{ id: "env-1", title: "Punch In Transitions", tags: ["Zoom", "Impact"], pageUrl: "https://elements.example/item/punch-in" }],
        },
      }),
      item("fx-lines", "effect", "集中線", 4600, 6000, { effect: { presetIds: ["focus-lines"], renderMode: "procedural", intensity: 80 } }),
      item("fx-whip", "effect", "ウィップ遷移", 14000, 14600, { effect: { presetIds: ["whip-pan"], renderMode: "hybrid", intensity: 70 } }),
      item("fx-confetti", "effect", "紙吹雪", 24200, 26200, {
        invariance: semiFixed,
        effect: { presetIds: ["confetti"], renderMode: "procedural", particles: { count: 40, sizePx: 14 } },
      }),
    ],
    overlay: [item("overlay-1", "overlay", "全画面ビネット", 14600, 17000, { overlay: { coverage: "full-frame", effectType: "vignette", opacity: 40 } })],
    "main-video": [item("main-1", "main-video", "本人トーク", 0, 30000, { durationMode: "full-video" })],
    bgm: [item("bgm-1", "bgm", "軽快なミニマルビート", 0, 30000, { durationMode: "full-video" })],
    se: [item("se-1", "se", "類似SE: impact", 1000, 1500), item("se-2", "se", "類似SE: swipe", 14000, 14500)],
    "b-roll": [item("broll-1", "b-roll", "マシンの寄り", 9000, 12000), item("broll-2", "b-roll", "受付の様子", 18000, 21000)],
  };
  const tracks = [
    ["text", "text", "テキスト"],
    ["speech", "speech", "セリフ／音声"],
    ["sticker", "sticker", "ステッカー"],
    ["effect", "effect", "エフェクト"],
    ["overlay", "overlay", "全画面オーバーレイ"],
    ["main", "main-video", "メイン動画"],
    ["bgm", "bgm", "BGM"],
    ["se", "se", "SE"],
    ["broll", "b-roll", "B-roll"],
  ];
  return {
    schemaVersion: 1,
    id: "gym-teacher",
    accountSlug: "norbia",
    title: "ジム教師動画",
    durationMs: 30000,
    canvas: { widthPx: 1080, heightPx: 1920 },
    timeline: tracks.map(([id, kind, label]) => ({ id, kind, label, items: items[kind] })),
    flow: { nodes: [], edges: [] },
    analysis: { timedPoints: [], overall: [] },
  };
}

function candidate(n, title, concept, lines, extra = {}) {
  return {
    id: `option-${n}`,
    title,
    concept,
    estimatedSeconds: 30,
    lines,
    telops: [
      { lineIndex: 0, text: lines[0].slice(0, 10), role: "hook", anchor: "lead" },
      { lineIndex: lines.length - 1, text: "LINEで気軽に連絡", role: "cta", anchor: "tail" },
    ],
    storyboard: { path: `accounts/norbia/previews/cut-${n}-2.png`, alt: "絵コンテ", panelCount: lines.length },
    shotGuide: ["店舗入口で問いかける", "マシン前で説明する", "ストレッチエリアで落ち着いて話す", "スマートフォンでLINEを見せる"],
    cutPreviews: [
      { path: `accounts/norbia/previews/cut-${n}-1.png`, alt: "入口で話すスタッフ" },
      { path: `accounts/norbia/previews/cut-${n}-2.png`, alt: "マシン前のスタッフ" },
    ],
    supportingFootage: [
      {
        id: "machine",
        lineIndex: 1,
        label: "マシン調整",
        shotInstruction: "ウエイトピンを差し替える手元を縦型で寄り撮影する",
        editPurpose: "illustration",
        displayMode: "full-frame",
        anchor: "lead",
        preferredDurationMs: 2400,
        assetPath: "accounts/norbia/footage/machine.mp4",
        assetAlt: "マシンのピンを差し替える手元",
      },
      { id: "line-screen", lineIndex: 3, label: "LINE画面", shotInstruction: "スマートフォンの画面を撮る", editPurpose: "cta", displayMode: "inset", anchor: "tail", preferredDurationMs: 1800 },
    ],
    ...extra,
  };
}

function candidates() {
  return [
    candidate(1, "初心者の不安に寄り添う", "ジムが初めての人の不安を和らげる", [
      "周りが慣れた人ばかりで、ジムに行くのが不安だと感じていませんか？",
      "スタッフが一人ひとりのペースに合わせて見守るので安心です。",
      "最初から追い込む必要はありません。",
      "見学は無料です。気軽にLINEで連絡してください！",
    ]),
    candidate(2, "30分だけの通い方", "忙しい人に短時間メニューを見せる", [
      "仕事帰りの30分だけで、体は変わります。",
      "マシンの使い方はスタッフが最初に全部教えます。",
      "予約なしで空いている時間に来られます。",
      "まずは見学から。LINEで空き時間を聞いてください！",
    ]),
    candidate(3, "続けられる理由", "三か月続いた会員の声で信頼を作る", [
      "三日坊主だった私が、三か月続いています。",
      "毎回スタッフが声をかけてくれるからです。",
      "小さな変化を一緒に喜んでくれます。",
      "続けたい人は、LINEで気軽に相談してください！",
    ]),
    candidate(4, "四つ目の案", "表示されない", ["この案は四番目です。", "二行目です。"]),
    candidate(5, "五つ目の案", "表示されない", ["この案は五番目です。", "二行目です。"]),
  ];
}

const ffmpeg = (args, out) => {
  mkdirSync(path.dirname(out), { recursive: true });
  execFileSync("ffmpeg", ["-v", "error", "-y", ...args, out], { stdio: ["ignore", "ignore", "pipe"] });
};

const stills = [
  ["0x2b4c7e", "0xd98f5c"],
  ["0x1f5f4a", "0xe8d27a"],
  ["0x47306e", "0xf09aa8"],
];

export function scriptWorkflowRoot() {
  const root = realpathSync(mkdtempSync(path.join(os.tmpdir(), "tolmira-script-workflow-")));
  const write = (relative, value) => {
    const file = path.join(root, relative);
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, typeof value === "string" ? value : JSON.stringify(value, null, 2));
  };
  write("public/catalog.json", "[]");
  write("accounts/catalog.json", {
    accounts: [
      { slug: "norbia", displayName: "NORBIA STUDIO", status: "active", icon: "N", accountType: "B", enabledAssetTypes: ["image"], appConfig: "accounts/norbia/app.json" },
    ],
  });
  write("accounts/norbia/app.json", {
    schemaVersion: 1,
    tabs: { script: { enabled: true, shareUrl: SHARE_URL, scripts: candidates() }, insights: { enabled: false } },
  });
  write("accounts/norbia/teacher-video-blueprints/gym-teacher.json", blueprint());
  stills.forEach(([from, to], index) => {
    for (const cut of [1, 2]) {
      const colours = cut === 1 ? `c0=${from}:c1=${to}` : `c0=${to}:c1=${from}`;
      ffmpeg(["-f", "lavfi", "-i", `gradients=s=540x960:${colours}:x0=0:y0=0:x1=540:y1=960`, "-frames:v", "1"], path.join(root, `accounts/norbia/previews/cut-${index + 1}-${cut}.png`));
    }
  });
  ffmpeg(["-f", "lavfi", "-i", "testsrc2=s=270x480:d=2:r=10", "-pix_fmt", "yuv420p", "-c:v", "libx264"], path.join(root, "accounts/norbia/footage/machine.mp4"));
  ffmpeg(["-f", "lavfi", "-i", "color=c=0xffd93d:s=200x200", "-frames:v", "1"], path.join(root, "public/stickers/badge.png"));
  return root;
}
