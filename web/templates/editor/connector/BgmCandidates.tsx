import type { BlueprintItem } from "../../blueprint";
import { rootFileUrl } from "../paths";
import { formatTimecode } from "../../../shell/timecode";
import { AudioSettingsTable } from "./AudioSettingsTable";
import { CandidateList } from "./CandidateList";
import { connectorProviderFor, decimals, localAudioMatchOf, type LocalAudioMatch } from "./connectorText";
import type { ConnectorInspectorProps } from "./SfxComparison";
import "./connector.css";

export function BgmCandidates({ root, item, onSelect }: ConnectorInspectorProps) {
  const match = localAudioMatchOf(item);
  return (
    <section className="blueprint-connector-inspector blueprint-panel">
      <p className="blueprint-panel-kicker">BGM · CONNECTOR RESULT</p>
      <h3 className="blueprint-panel-title">BGM候補</h3>
      <p className="blueprint-panel-note">ChatGPTが動画全体のテンポと雰囲気を分析し、Epidemic Soundから候補を取得します。</p>
      {match && <LocalMatch match={match} url={rootFileUrl(root, match.assetPath)} />}
      <CandidateList analysis={item.connectorAnalysis} provider={connectorProviderFor(item.kind)} form="audio" onSelect={onSelect} />
      <AudioSettingsTable item={item} kind="bgm" />
    </section>
  );
}

function LocalMatch({ match, url }: { match: LocalAudioMatch; url: string | undefined }) {
  const bpm = match.bpm === undefined ? undefined : Math.round(match.bpm);
  return (
    <section className="blueprint-local-match" aria-labelledby="blueprint-local-match-title">
      <header className="blueprint-local-match-head">
        <div>
          <h4 id="blueprint-local-match-title">既存ライブラリ照合</h4>
          <p>波形・クロマの一致候補</p>
        </div>
        <span>開始オフセット {formatTimecode(match.offsetMs ?? 0)}</span>
      </header>
      <article className="blueprint-connector-candidate is-selected">
        <strong className="blueprint-connector-title">{match.title ?? ""}</strong>
        <ul className="blueprint-chip-list">
          {bpm !== undefined && <li>約{bpm} BPM</li>}
          {decimals(match.waveformCorrelation, 3) !== undefined && <li>波形相関 {decimals(match.waveformCorrelation, 3)}</li>}
          {decimals(match.chromaSimilarity, 3) !== undefined && <li>クロマ整合 {decimals(match.chromaSimilarity, 3)}</li>}
        </ul>
        {url !== undefined ? (
          <audio className="blueprint-connector-audio" controls preload="none" src={url} aria-label="類似BGM候補を再生">
            音声を再生できません。
          </audio>
        ) : (
          <p className="blueprint-panel-note">ライブラリルートを読み込むと試聴できます。</p>
        )}
        {match.analysisMethod && <p className="blueprint-local-match-method">{match.analysisMethod}</p>}
      </article>
    </section>
  );
}
