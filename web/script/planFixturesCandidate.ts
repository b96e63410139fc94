// A script candidate of the gym account, for the builder's tests and benchmark.
import type { ScriptCandidate } from "./planTypes";

export function gymCandidate(overrides: Partial<ScriptCandidate> = {}): ScriptCandidate {
  return {
    id: "beginner",
    title: "初心者の不安に寄り添う",
    concept: "ジムが初めての人の不安を和らげる",
    estimatedSeconds: 30,
    lines: [
      "周りが慣れた人ばかりで、ジムに行くのが不安だと感じていませんか？",
      "スタッフが一人ひとりのペースに合わせて見守るので安心です。",
      "最初から追い込む必要はありません。",
      "見学は無料です。気軽にLINEで連絡してください！",
    ],
    telops: [
      { lineIndex: 0, text: "ジムが不安？", role: "hook", anchor: "lead" },
      { lineIndex: 1, text: "スタッフが見守る", role: "benefit", anchor: "center" },
      { lineIndex: 3, text: "見学は無料", role: "offer", anchor: "lead" },
      { lineIndex: 3, text: "LINEで気軽に連絡", role: "cta", anchor: "tail" },
    ],
    shotGuide: ["店舗入口で問いかける", "マシン前で説明する", "ストレッチエリアで落ち着いて話す", "スマートフォンでLINEを見せる"],
    supportingFootage: [
      {
        id: "machine",
        lineIndex: 1,
        label: "マシン調整",
        shotInstruction: "ウエイトピンを差し替える手元を縦型で寄り撮影する",
        editPurpose: "illustration",
        displayMode: "full-frame",
        anchor: "lead",
        assetPath: "footage/machine.mp4",
        assetAlt: "マシンのピンを差し替える手元",
      },
      {
        id: "line-screen",
        lineIndex: 3,
        label: "LINE画面",
        shotInstruction: "スマートフォンの画面を撮る",
        editPurpose: "cta",
        displayMode: "inset",
        anchor: "tail",
      },
    ],
    cutPreviews: [{ path: "previews/cut-1.png", alt: "入口で話すスタッフ", subjectBounds: [{ x: 0.3, y: 0.2, width: 0.4, height: 0.35 }] }],
    ...overrides,
  };
}
