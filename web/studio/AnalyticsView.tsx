import { useEffect, useState } from "react";
import { DataText } from "../shell/DataText";
import { isolatedText } from "../shell/textFromData";
import { analyticsFigures } from "./analytics";
import "./AnalyticsView.css";
import { joinPresent } from "../shell/recordText";
import { PLATFORMS, formatDateTime, platformLabel, studioErrorMessage } from "./format";
import { fetchAnalytics } from "./projectService";
import type { AnalyticsReport } from "./types";
import { useLatestRequest } from "../shell/useLatestRequest";
import { ViewHeading } from "./ViewHeading";

export interface AnalyticsViewProps {
  projectId: string;
  publishedCount: number;
}

export function AnalyticsView({ projectId, publishedCount }: AnalyticsViewProps) {
  const [report, setReport] = useState<AnalyticsReport | null>(null);
  const [error, setError] = useState<string | null>(null);
  const beginLoad = useLatestRequest();

  useEffect(() => {
    // An answer for a project the user has since left, or for a closed section, is dropped.
    const isLatest = beginLoad();
    setReport(null);
    setError(null);
    fetchAnalytics(projectId)
      .then((answer) => {
        if (isLatest()) setReport(answer);
      })
      .catch((failure: unknown) => {
        if (isLatest()) setError(studioErrorMessage(failure));
      });
  }, [projectId, beginLoad]);

  const figures = analyticsFigures(report, publishedCount);

  return (
    <section className="tolmira-analytics">
      <ViewHeading eyebrow="PERFORMANCE" title="分析" />
      <div className="tolmira-analytics__summary">
        <strong className="tolmira-analytics__number">{figures.count}</strong>
        <span className="tolmira-analytics__label">分析対象の投稿</span>
        <span className="tolmira-analytics__note">{figures.note}</span>
      </div>
      {error && <p className="tolmira-analytics__error">{error}</p>}
      <div className="tolmira-analytics__platforms tolmira-cells">
        {PLATFORMS.map((platform) => (
          <div className="tolmira-analytics__platform tolmira-cells__cell" key={platform}>
            <strong>{figures.perPlatform[platform]}</strong>
            <span>{platformLabel(platform)}</span>
          </div>
        ))}
      </div>
      {figures.facts.length > 0 && (
        <section className="tolmira-fact-list">
          <h2>取得データ</h2>
          {figures.facts.map((fact, index) => (
            <article className="tolmira-fact-list__entry" key={fact.id ?? index}>
              <p className="tolmira-fact-list__source">
                <DataText text={platformLabel(fact.platform)} /> · 取得値
              </p>
              <strong className="tolmira-fact-list__value" title={isolatedText(fact.value)}>
                {fact.value}
              </strong>
              <p className="tolmira-fact-list__figures">{fact.figures}</p>
            </article>
          ))}
        </section>
      )}
      {figures.suggestions.length > 0 && (
        <section className="tolmira-inference-list">
          <h2>AIによる改善提案</h2>
          {figures.suggestions.map((suggestion, index) => (
            <article className="tolmira-inference-list__entry" key={suggestion.id ?? index}>
              <p className="tolmira-inference-list__source">{joinPresent(["推論", formatDateTime(suggestion.generatedAt)], " · ")}</p>
              <p className="tolmira-inference-list__text">
                <DataText text={suggestion.text} whole />
              </p>
            </article>
          ))}
        </section>
      )}
      <p className="tolmira-analytics__closing">Meta APIから取得した事実と、AIによる改善提案は分けて表示します。</p>
    </section>
  );
}
