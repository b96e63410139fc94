// The plan's effects as a searchable library: what the teacher's effects are, how they are made,
// and the stock candidates found for them.
import { useMemo, useState } from "react";
import { effectCardFacts, libraryEffects, searchEffects } from "./effectLibrary";
import type { PlanClip } from "./planTypes";
import { ExternalLink } from "../shell/ExternalLink";
import "./EffectLibrary.css";

export function EffectLibrary({ effects, onLocate }: { effects: readonly PlanClip[]; onLocate: (clip: PlanClip) => void }) {
  const [query, setQuery] = useState("");
  const library = useMemo(() => libraryEffects(effects), [effects]);
  const found = useMemo(() => searchEffects(library, query), [library, query]);
  return (
    <section className="script-panel script-effect-library" aria-label="検索可能なエフェクトライブラリ">
      <header className="script-panel__header">
        <p className="script-eyebrow">EFFECT LIBRARY</p>
        <h4>教師エフェクト</h4>
        <p className="script-note">生成できる動きと、Envatoで見つけた素材候補</p>
      </header>
      <label className="script-effect-library__search">
        <span>検索</span>
        <input type="search" value={query} placeholder="集中線・紙吹雪・ウィップ…" onChange={(event) => setQuery(event.target.value)} />
      </label>
      {found.length === 0 ? (
        <p className="script-empty">該当するエフェクトがありません。</p>
      ) : (
        <ul className="script-effect-library__cards">
          {found.map((clip) => {
            const facts = effectCardFacts(clip);
            return (
              <li key={clip.id} className="script-effect-card">
                <p className="script-effect-card__badges">
                  <span className="script-effect-card__badge">{facts.badge}</span>
                  {facts.candidateCount > 0 && <span className="script-effect-card__stock">Envato {facts.candidateCount}候補</span>}
                </p>
                <strong>{clip.label}</strong>
                {facts.tags.length > 0 && <p className="script-effect-card__tags">{facts.tags.join(" · ")}</p>}
                <p className="script-effect-card__figures">
                  強度 {facts.intensity} · 速度 {facts.speed} · {facts.keyframeCount}キーフレーム
                </p>
                <div className="script-effect-card__actions">
                  <button type="button" className="secondary-action" onClick={() => onLocate(clip)}>
                    この位置で確認
                  </button>
                  {facts.candidatePage !== null && (
                    <ExternalLink className="script-effect-card__link" url={facts.candidatePage}>
                      Envato候補を見る
                    </ExternalLink>
                  )}
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
