import { useState } from "react";
import { httpLinkOf } from "../../../shell/links";
import { errorMessageOf } from "../../../shell/errors";
import { mediaSourceOf, openAnalysisLink } from "../../analysisLinks";
import type { ConnectorAnalysis, ConnectorCandidate } from "../../blueprint";
import { formatShortDateTime } from "../format";
import { candidateChips, type ConnectorProvider } from "./connectorText";

export type CandidateForm = "audio" | "visual";

export interface CandidateListProps {
  analysis: ConnectorAnalysis | undefined;
  provider: ConnectorProvider;
  form: CandidateForm;
  /** Adopts a candidate; called only for one that is not already the selected one. */
  onSelect(candidateId: string): void;
}

export function CandidateList({ analysis, provider, form, onSelect }: CandidateListProps) {
  const candidates = Array.isArray(analysis?.candidates) ? analysis.candidates : [];
  if (!analysis || candidates.length === 0) {
    return (
      <section className="blueprint-connector-results is-empty">
        <p className="blueprint-panel-kicker">CONNECTOR ANALYSIS</p>
        <strong>候補はまだありません</strong>
        <p className="blueprint-panel-note">
          ChatGPTで <code>$analyze-video-blueprint</code> を実行すると、{provider}の候補がBLUEPRINTへ反映されます。
        </p>
      </section>
    );
  }
  return (
    <section className={`blueprint-connector-results blueprint-connector-results--${form}`}>
      <header className="blueprint-connector-query">
        <span>検索条件</span>
        <strong>{analysis.query ?? ""}</strong>
        {analysis.analyzedAt && <time dateTime={analysis.analyzedAt}>{formatShortDateTime(analysis.analyzedAt)}</time>}
      </header>
      <ul className="blueprint-connector-candidates">
        {candidates.map((candidate) => (
          <CandidateCard
            key={candidate.id}
            candidate={candidate}
            form={form}
            selected={candidate.id === analysis.selectedCandidateId}
            onSelect={() => onSelect(candidate.id)}
          />
        ))}
      </ul>
    </section>
  );
}

function CandidateCard({ candidate, form, selected, onSelect }: { candidate: ConnectorCandidate; form: CandidateForm; selected: boolean; onSelect(): void }) {
  const [openError, setOpenError] = useState("");
  const image = form === "visual" ? mediaSourceOf(candidate.imageUrl) : undefined;
  const preview = form === "audio" ? mediaSourceOf(candidate.previewUrl) : undefined;
  const page = httpLinkOf(candidate.pageUrl);
  const openPage = async () => {
    setOpenError("");
    try {
      await openAnalysisLink(page);
    } catch (failure) {
      setOpenError(errorMessageOf(failure, "素材ページを開けませんでした。"));
    }
  };
  return (
    <li className={`blueprint-connector-candidate${selected ? " is-selected" : ""}`}>
      {form === "visual" &&
        (image !== undefined ? (
          <img className="blueprint-connector-image" src={image} alt="" loading="lazy" />
        ) : (
          <span className="blueprint-connector-image blueprint-connector-image--placeholder" aria-hidden="true">
            ENVATO
          </span>
        ))}
      <strong className="blueprint-connector-title">{candidate.title}</strong>
      <ul className="blueprint-chip-list">
        {candidateChips(candidate).map((chip, index) => (
          <li key={`${index}-${chip}`}>{chip}</li>
        ))}
      </ul>
      {preview !== undefined && <audio className="blueprint-connector-audio" controls preload="none" src={preview} aria-label={`${candidate.title}のプレビュー`} />}
      <div className="blueprint-connector-actions">
        {page !== null && (
          <button type="button" className="blueprint-connector-page" onClick={() => void openPage()}>
            素材ページ
          </button>
        )}
        <button
          type="button"
          className="blueprint-connector-adopt"
          aria-pressed={selected}
          onClick={() => {
            if (!selected) onSelect();
          }}
        >
          {selected ? "採用中" : "この候補を採用"}
        </button>
      </div>
      {openError !== "" && (
        <p className="blueprint-connector-error" role="alert">
          {openError}
        </p>
      )}
    </li>
  );
}
