import type { FlowLane, TeacherVideoBlueprint } from "../../blueprint";
import "./PipelineOverview.css";

const lanes: readonly { lane: FlowLane; label: string }[] = [
  { lane: "script", label: "SCRIPT" },
  { lane: "source", label: "SOURCE" },
  { lane: "edit", label: "EDIT" },
  { lane: "output", label: "OUTPUT" },
];

// The production flow of the blueprint by lane, as cards to read and pick. The editable node
// graph with its prompts replaces this view on the same tab.
export function PipelineOverview({
  document,
  selectedNodeId,
  onSelectNode,
}: {
  document: TeacherVideoBlueprint;
  selectedNodeId: string | undefined;
  onSelectNode(nodeId: string): void;
}) {
  const nodes = document.flow?.nodes ?? [];
  return (
    <section className="blueprint-pipeline-card" aria-label="生成パイプライン">
      <header className="blueprint-pipeline-heading">
        <p className="blueprint-kicker">GENERATION PIPELINE</p>
        <h2>生成パイプライン</h2>
      </header>
      <div className="blueprint-pipeline-lanes">
        {lanes.map(({ lane, label }) => (
          <div key={lane} className={`blueprint-pipeline-lane blueprint-pipeline-lane--${lane}`}>
            <p className="blueprint-pipeline-lane-label">{label}</p>
            {nodes
              .filter((node) => node.lane === lane)
              .sort((a, b) => a.position.y - b.position.y)
              .map((node) => (
                <button
                  key={node.id}
                  type="button"
                  className={`blueprint-pipeline-node${node.ai ? " is-ai" : ""}`}
                  aria-pressed={node.id === selectedNodeId}
                  onClick={() => onSelectNode(node.id)}
                >
                  <strong>{node.label}</strong>
                  <span>{node.detail}</span>
                  {node.outputs && node.outputs.length > 0 && (
                    <span className="blueprint-pipeline-outputs">
                      {node.outputs.map((output) => (
                        <span key={output}>{output}</span>
                      ))}
                    </span>
                  )}
                </button>
              ))}
          </div>
        ))}
      </div>
    </section>
  );
}
