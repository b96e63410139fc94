import { mediaSourceOf } from "../../analysisLinks";
import type { BlueprintItem, ConnectorCandidate } from "../../blueprint";
import { rootFileUrl } from "../paths";
import { formatTimecode } from "../../../shell/timecode";
import { AudioSettingsTable } from "./AudioSettingsTable";
import { CandidateList } from "./CandidateList";
import { candidateTags, connectorCandidates, connectorProviderFor, decimals, sourceAudioExcerptOf, type ConnectorProvider } from "./connectorText";
import { WaveformCard } from "./WaveformCard";
import "./connector.css";

export interface ConnectorInspectorProps {
  root: string | undefined;
  item: BlueprintItem;
  onSelect(candidateId: string): void;
}

/** The selected candidate, else the first one as a provisional comparison, else none. */
export function comparisonCandidate(item: BlueprintItem): { candidate: ConnectorCandidate; selected: boolean } | undefined {
  const candidates = connectorCandidates(item);
  const selectedId = item.connectorAnalysis?.selectedCandidateId;
  const selected = candidates.find((candidate) => candidate.id === selectedId);
  if (selected) return { candidate: selected, selected: true };
  return candidates[0] ? { candidate: candidates[0], selected: false } : undefined;
}

export function SfxComparison({ root, item, onSelect }: ConnectorInspectorProps) {
  const excerpt = sourceAudioExcerptOf(item);
  const provider = connectorProviderFor(item.kind);
  const excerptSubtitle = excerpt
    ? `${formatTimecode(excerpt.sourceStartMs ?? 0)}〜${formatTimecode(excerpt.sourceEndMs ?? 0)}${excerpt.analysisMethod ? ` · ${excerpt.analysisMethod}` : ""}`
    : "解析を再実行すると、元動画から切り分けたSEを試聴できます";
  return (
    <section className="blueprint-sfx-inspector blueprint-panel">
      <p className="blueprint-panel-kicker">SIMILAR SFX · CONNECTOR RESULT</p>
      <h3 className="blueprint-panel-title">類似SEを比較</h3>
      <p className="blueprint-panel-note">{formatTimecode(item.startMs)} の抽出音と、ChatGPTがEpidemic Soundから探した候補を比較します。</p>
      <div className="blueprint-sfx-comparison">
        <WaveformCard variant="source" title={excerpt?.title || "元動画から抽出"} subtitle={excerptSubtitle} url={rootFileUrl(root, excerpt?.assetPath)} />
        <div className="blueprint-sfx-divider" aria-hidden="true">
          <span className="blueprint-sfx-mark">A</span>
          <span className="blueprint-sfx-line" />
          <span className="blueprint-sfx-versus">比較</span>
          <span className="blueprint-sfx-line" />
          <span className="blueprint-sfx-mark">B</span>
        </div>
        <CandidateBCard item={item} provider={provider} />
      </div>
      <CandidateList analysis={item.connectorAnalysis} provider={provider} form="audio" onSelect={onSelect} />
      <AudioSettingsTable item={item} kind="se" />
    </section>
  );
}

function CandidateBCard({ item, provider }: { item: BlueprintItem; provider: ConnectorProvider }) {
  const shown = comparisonCandidate(item);
  if (!shown) {
    return (
      <article className="blueprint-sfx-candidate is-empty">
        <span className="blueprint-waveform-kicker">候補B</span>
        <strong>未選択</strong>
        <p>{provider} Connectorの分析後に表示</p>
      </article>
    );
  }
  const { candidate, selected } = shown;
  const preview = mediaSourceOf(candidate.previewUrl);
  const similarity = decimals(candidate.similarity, 2);
  return (
    <article className={`blueprint-sfx-candidate ${selected ? "is-selected" : "is-provisional"}`}>
      <span className="blueprint-waveform-kicker">{selected ? "CANDIDATE B · 採用中" : "CANDIDATE B · 比較候補"}</span>
      <strong>{candidate.title}</strong>
      {preview !== undefined ? <audio controls preload="none" src={preview} aria-label={`${candidate.title}を再生`} /> : <p>プレビュー音源はありません</p>}
      <p className="blueprint-sfx-candidate-meta">{similarity !== undefined ? `Connector類似度 ${similarity}` : candidateTags(candidate).slice(0, 2).join(" / ")}</p>
    </article>
  );
}
