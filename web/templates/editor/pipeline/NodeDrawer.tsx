import { useEffect, useId, useRef } from "react";
import { useModalLayer } from "../../../shell/modalLayer";
import type { FlowNode } from "../../blueprint";
import { laneLabels, requirementLabels } from "./flowGraph";
import { FlowIcon } from "./FlowIcons";
import { FlowBadges } from "./FlowNodeCard";
import { PromptControl } from "./PromptControl";

export interface NodeDrawerProps {
  node: FlowNode;
  templateVersionId: string | undefined;
  onClose(): void;
  onEdit(members: Partial<Pick<FlowNode, "detail" | "requirement">>): void;
}

const requirementChoices = Object.entries(requirementLabels) as [NonNullable<FlowNode["requirement"]>, string][];

function NodeList({ values, empty }: { values: string[] | undefined; empty: string }) {
  if (!values || values.length === 0) return <p className="pipeline-io-empty">{empty}</p>;
  return (
    <ul className="pipeline-io-values">
      {values.map((value, index) => (
        <li key={`${index}-${value}`}>{value}</li>
      ))}
    </ul>
  );
}

/** The open node's side panel: a modal dialog that keeps the keyboard inside until it closes. */
export function NodeDrawer({ node, templateVersionId, onClose, onEdit }: NodeDrawerProps) {
  const layer = useRef<HTMLDivElement>(null);
  const panel = useRef<HTMLElement>(null);
  const closeButton = useRef<HTMLButtonElement>(null);
  const ids = useId();
  const titleId = `${ids}-title`;
  useModalLayer({ layer, dialog: panel, initialFocus: closeButton, onEscape: onClose });

  // Another node shown in the open drawer starts at the close button again.
  useEffect(() => {
    closeButton.current?.focus();
  }, [node.id]);

  const steps = Array.isArray(node.steps) ? node.steps : [];
  return (
    <div className="pipeline-node-drawer-layer" ref={layer}>
      <div className="pipeline-node-drawer-scrim" aria-hidden="true" onClick={onClose} />
      <aside ref={panel} className={`pipeline-node-drawer pipeline-node-drawer--${node.lane}`} role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <header className="pipeline-drawer-header">
          <span className="pipeline-drawer-icon">
            <FlowIcon icon={node.icon} />
          </span>
          <div className="pipeline-drawer-heading">
            <span className="pipeline-drawer-lane">{laneLabels[node.lane] ?? node.lane}</span>
            <h2 id={titleId}>{node.label}</h2>
            <FlowBadges node={node} />
          </div>
          <button ref={closeButton} type="button" className="pipeline-drawer-close" aria-label="ノード詳細を閉じる" onClick={onClose}>
            ×
          </button>
        </header>
        <div className="pipeline-drawer-body">
          <section className="pipeline-drawer-section">
            <header className="pipeline-drawer-section-head">
              <h3>このノードの役割</h3>
              <span className="pipeline-drawer-note">編集可能</span>
            </header>
            <div className="pipeline-field">
              <label htmlFor={`${ids}-detail`}>説明</label>
              <textarea id={`${ids}-detail`} rows={3} value={node.detail ?? ""} onChange={(event) => onEdit({ detail: event.currentTarget.value })} />
            </div>
          </section>
          <section className="pipeline-drawer-section">
            <header className="pipeline-drawer-section-head">
              <h3>入力条件と出力</h3>
            </header>
            {node.lane === "source" && node.requirement && (
              <div className="pipeline-field">
                <label htmlFor={`${ids}-requirement`}>入力の扱い</label>
                <select
                  id={`${ids}-requirement`}
                  value={node.requirement}
                  onChange={(event) => onEdit({ requirement: event.currentTarget.value as NonNullable<FlowNode["requirement"]> })}
                >
                  {requirementChoices.map(([value, label]) => (
                    <option key={value} value={value}>
                      {label}
                    </option>
                  ))}
                </select>
              </div>
            )}
            {node.requirement === "alternative" && (
              <p className="pipeline-alternative-note">
                <strong>{node.requirementGroupLabel || "代替入力"}</strong>
                <span>同じグループから1つ以上必要です。複数の入力を併用できます。</span>
              </p>
            )}
            <div className="pipeline-io">
              <div>
                <h4>入力</h4>
                <NodeList values={node.inputs} empty="入力なし" />
              </div>
              <span className="pipeline-io-arrow" aria-hidden="true">
                →
              </span>
              <div>
                <h4>出力</h4>
                <NodeList values={node.outputs} empty="出力なし" />
              </div>
            </div>
          </section>
          <section className="pipeline-drawer-section">
            <header className="pipeline-drawer-section-head">
              <h3>この工程で行うこと</h3>
            </header>
            {steps.length > 0 ? (
              <ol className="pipeline-steps">
                {steps.map((step, index) => (
                  <li key={`${index}-${step.label}`}>
                    <span className="pipeline-step-number">{String(index + 1).padStart(2, "0")}</span>
                    <span>
                      <strong>{step.label}</strong>
                      <span>{step.detail}</span>
                    </span>
                  </li>
                ))}
              </ol>
            ) : (
              <p className="pipeline-drawer-text">{node.detail}</p>
            )}
          </section>
          {node.ai && node.promptStageId && (
            <PromptControl
              key={node.promptStageId}
              templateVersionId={templateVersionId}
              stageId={node.promptStageId}
              nodeLabel={node.label}
              nodeDetail={node.detail ?? ""}
            />
          )}
        </div>
      </aside>
    </div>
  );
}
