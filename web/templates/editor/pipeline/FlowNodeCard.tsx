import { Handle, Position, type NodeProps } from "@xyflow/react";
import type { FlowNode } from "../../blueprint";
import { laneLabels, requirementLabels, type FlowCardGraphNode, type RequirementGroupGraphNode } from "./flowGraph";
import { FlowIcon } from "./FlowIcons";

export function FlowBadges({ node }: { node: FlowNode }) {
  return (
    <span className="blueprint-flow-badges">
      {node.ai && <span className="blueprint-flow-badge blueprint-flow-badge--ai">AI</span>}
      {node.promptStageId && <span className="blueprint-flow-badge blueprint-flow-badge--mcp">MCP</span>}
      {node.requirement && <span className={`blueprint-flow-badge blueprint-flow-badge--${node.requirement}`}>{requirementLabels[node.requirement]}</span>}
    </span>
  );
}

/** One flow node on the graph. Clicking anywhere on it opens its drawer (the graph's node click). */
export function FlowNodeCard({ data }: NodeProps<FlowCardGraphNode>) {
  const { node } = data;
  const firstInput = node.inputs?.[0] ?? "開始";
  const firstOutput = node.outputs?.[0] ?? "完了";
  return (
    <>
      <Handle type="target" position={Position.Left} isConnectable={false} />
      <button type="button" className={`blueprint-flow-node blueprint-flow-node--${node.lane}`} aria-label={`${node.label}の詳細を開く`} aria-expanded={data.open}>
        <span className="blueprint-flow-node-head">
          <span className="blueprint-flow-node-icon">
            <FlowIcon icon={node.icon} />
          </span>
          <span className="blueprint-flow-node-names">
            <span className="blueprint-flow-node-lane">{laneLabels[node.lane] ?? node.lane}</span>
            <strong className="blueprint-flow-node-label">{node.label}</strong>
          </span>
        </span>
        <FlowBadges node={node} />
        <span className="blueprint-flow-node-detail">{node.detail}</span>
        <span className="blueprint-flow-node-io">
          {firstInput} → {firstOutput}
        </span>
        <span className="blueprint-flow-node-more">詳細を見る ›</span>
      </button>
      <Handle type="source" position={Position.Right} isConnectable={false} />
    </>
  );
}

export function RequirementGroupBox({ data }: NodeProps<RequirementGroupGraphNode>) {
  return (
    <div className="blueprint-flow-alternative-group">
      <span className="blueprint-flow-alternative-group-label">
        <strong>{data.label}</strong>
        <span>1つ以上必要・併用可</span>
      </span>
    </div>
  );
}
