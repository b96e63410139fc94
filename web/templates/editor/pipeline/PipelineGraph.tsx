// The pipeline tab: the blueprint's flow as a node graph in four lanes, with the open node's
// drawer. The graph is rebuilt from the document on every render; a drag moves a card on screen
// and is written to the document once, when it ends.
import {
  Background,
  BackgroundVariant,
  Controls,
  ReactFlow,
  type NodeChange,
  type NodeMouseHandler,
  type NodeTypes,
  type OnNodeDrag,
  type XYPosition,
} from "@xyflow/react";
import "@xyflow/react/dist/style.css";
import { useCallback, useMemo, useState } from "react";
import type { FlowNode, TeacherVideoBlueprint } from "../../blueprint";
import { isRequirementGroupId, laneLabels, laneOrder, pipelineGraphEdges, pipelineGraphNodes, type PipelineGraphNode } from "./flowGraph";
import { FlowNodeCard, RequirementGroupBox } from "./FlowNodeCard";
import { NodeDrawer } from "./NodeDrawer";
import "./pipeline.css";

const nodeTypes: NodeTypes = { flowCard: FlowNodeCard, requirementGroup: RequirementGroupBox };

export interface PipelineGraphProps {
  document: TeacherVideoBlueprint;
  templateVersionId: string | undefined;
  openNodeId: string | undefined;
  onOpenNode(nodeId: string | undefined): void;
  onNodeMoved(nodeId: string, position: XYPosition): void;
  onNodeEdited(nodeId: string, members: Partial<FlowNode>): void;
}

type Measured = { width: number; height: number };

/**
 * What the graph view learns while it runs, laid over the nodes built from the document: the
 * measured size of each node (without it the view keeps a node hidden) and the position of a
 * card while it is being dragged.
 */
function useGraphOverlay() {
  const [measured, setMeasured] = useState<ReadonlyMap<string, Measured>>(new Map());
  const [dragged, setDragged] = useState<ReadonlyMap<string, XYPosition>>(new Map());
  const onNodesChange = useCallback((changes: NodeChange<PipelineGraphNode>[]) => {
    const sizes = changes.flatMap((change) => (change.type === "dimensions" && change.dimensions ? [[change.id, change.dimensions] as const] : []));
    const moves = changes.flatMap((change) => (change.type === "position" && change.position && change.dragging ? [[change.id, change.position] as const] : []));
    if (sizes.length > 0) setMeasured((current) => new Map([...current, ...sizes]));
    if (moves.length > 0) setDragged((current) => new Map([...current, ...moves]));
  }, []);
  const endDrag = useCallback((id: string) => {
    setDragged((current) => {
      const next = new Map(current);
      next.delete(id);
      return next;
    });
  }, []);
  const apply = useCallback(
    (nodes: PipelineGraphNode[]) =>
      nodes.map((node) => {
        const size = measured.get(node.id);
        const position = dragged.get(node.id);
        return { ...node, ...(size ? { measured: size } : {}), ...(position ? { position } : {}) } as PipelineGraphNode;
      }),
    [measured, dragged],
  );
  return { onNodesChange, endDrag, apply };
}

export function PipelineGraph({ document, templateVersionId, openNodeId, onOpenNode, onNodeMoved, onNodeEdited }: PipelineGraphProps) {
  const flow = document.flow;
  const overlay = useGraphOverlay();
  const nodes = overlay.apply(pipelineGraphNodes(flow, openNodeId));
  const edges = useMemo(() => pipelineGraphEdges(flow), [flow]);
  const flowNodes = Array.isArray(flow?.nodes) ? flow.nodes : [];
  const openNode = flowNodes.find((node) => node.id === openNodeId);

  const onNodeClick: NodeMouseHandler<PipelineGraphNode> = (_event, node) => {
    if (!isRequirementGroupId(node.id)) onOpenNode(node.id);
  };
  const onNodeDragStop: OnNodeDrag<PipelineGraphNode> = (_event, node) => {
    overlay.endDrag(node.id);
    if (isRequirementGroupId(node.id)) return;
    const stored = flowNodes.find((candidate) => candidate.id === node.id)?.position;
    if (stored && stored.x === node.position.x && stored.y === node.position.y) return;
    onNodeMoved(node.id, { x: node.position.x, y: node.position.y });
  };
  const close = useCallback(() => onOpenNode(undefined), [onOpenNode]);

  return (
    <section className="blueprint-flow-card" aria-labelledby="blueprint-flow-title">
      <header className="blueprint-flow-header">
        <p className="blueprint-kicker">GENERATION PIPELINE</p>
        <h2 id="blueprint-flow-title">生成パイプライン</h2>
        <p className="blueprint-flow-lead">AIが準備し、人が素材を揃え、AI編集からリール出力までを一つの流れで確認</p>
      </header>
      <div className="blueprint-flow-canvas">
        <div className="blueprint-flow-lanes" aria-hidden="true">
          {laneOrder.map((lane) => (
            <span key={lane} className={`blueprint-flow-lane blueprint-flow-lane--${lane}`}>
              {laneLabels[lane]}
            </span>
          ))}
        </div>
        <ReactFlow<PipelineGraphNode>
          nodes={nodes}
          edges={edges}
          nodeTypes={nodeTypes}
          onNodesChange={overlay.onNodesChange}
          onNodeClick={onNodeClick}
          onNodeDragStop={onNodeDragStop}
          nodesConnectable={false}
          deleteKeyCode={null}
          selectNodesOnDrag={false}
          elevateNodesOnSelect={false}
          fitView
          fitViewOptions={{ padding: 0.1 }}
          minZoom={0.45}
          maxZoom={1.5}
          proOptions={{ hideAttribution: true }}
        >
          <Background variant={BackgroundVariant.Dots} gap={18} size={1} color="var(--line-grid)" />
          <Controls showInteractive={false} />
        </ReactFlow>
      </div>
      {openNode && <NodeDrawer node={openNode} templateVersionId={templateVersionId} onClose={close} onEdit={(members) => onNodeEdited(openNode.id, members)} />}
    </section>
  );
}
