import { effectiveInvariance, type BlueprintItem } from "../../blueprint";
import { invarianceLevelLabels } from "../timeline/invariance";
import { formatTimecode } from "../../../shell/timecode";
import "./inspector.css";

const speechRoleLabels: Readonly<Record<string, string>> = {
  hook: "冒頭フック",
  body: "本文",
  transition: "展開転換",
  cta: "行動喚起",
  other: "その他",
};

const deliveryLabels: Readonly<Record<string, string>> = {
  "on-camera": "本人のオンカメラ音声",
  "voice-over": "アフレコ",
  "generated-voice": "生成AI音声",
};

/** A stored value outside the table reads as itself; an absent one as "未設定". */
function labelOf(table: Readonly<Record<string, string>>, value: string | undefined): string {
  if (value === undefined || value === "") return "未設定";
  return table[value] ?? value;
}

export function SpeechPanel({ item }: { item: BlueprintItem }) {
  const speech = item.speech ?? {};
  const invariance = effectiveInvariance(item);
  const lengthSeconds = ((item.endMs - item.startMs) / 1000).toFixed(2);
  return (
    <section className="blueprint-speech-inspector blueprint-panel">
      <p className="blueprint-panel-kicker">SPEECH / VOICE</p>
      <h3 className="blueprint-panel-title">セリフ詳細</h3>
      <p className="blueprint-panel-note">元動画の発話を、画面上のテキストとは別の音声要素として記録しています。</p>
      <figure className="blueprint-transcript" aria-label="セリフ本文">
        <figcaption>
          {formatTimecode(item.startMs)} — {formatTimecode(item.endMs)}
        </figcaption>
        <blockquote>{speech.transcript ?? ""}</blockquote>
      </figure>
      <h4 className="blueprint-panel-subtitle">発話プロパティ</h4>
      <dl className="blueprint-facts">
        <div>
          <dt>役割</dt>
          <dd>{labelOf(speechRoleLabels, speech.role)}</dd>
        </div>
        <div>
          <dt>発話形式</dt>
          <dd>{labelOf(deliveryLabels, speech.delivery)}</dd>
        </div>
        <div>
          <dt>話者</dt>
          <dd>{speech.speaker ? speech.speaker : "未設定"}</dd>
        </div>
        <div>
          <dt>長さ</dt>
          <dd>{lengthSeconds}秒</dd>
        </div>
      </dl>
      <h4 className="blueprint-panel-subtitle">複数教師動画での固定性</h4>
      {invariance ? (
        <p className="blueprint-invariance-summary">
          <strong>{invarianceLevelLabels[invariance.level] ?? invariance.level}</strong>
          <span>
            出現 {invariance.occurrence?.minCount}〜{invariance.occurrence?.maxCount}回 · 信頼度 {Math.round((invariance.confidence ?? 0) * 100)}%
          </span>
        </p>
      ) : (
        <p className="blueprint-invariance-summary">
          <strong>未比較</strong>
          <span>サブ教師動画を含めて再解析すると、完全固定・半固定・可変を判定します。</span>
        </p>
      )}
    </section>
  );
}
