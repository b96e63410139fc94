// The pipeline graph built from the blueprint's flow: a dashed box behind every group of
// alternative inputs, one card per flow node, and the flow's edges as smooth steps with arrows.
// Everything is derived from the document on each render; only positions are written back.
import { MarkerType, Position, type Edge, type Node } from "@xyflow/react";
import type { BlueprintFlow, FlowLane, FlowNode } from "../../blueprint";

/** The card size the group boxes are drawn around (the card is at least this high). */
export const flowCardWidth = 252;
export const flowCardHeight = 170;

const groupMargin = 22;
/** Room above the cards for the box's label. */
const groupLabelRoom = 48;

export const requirementGroupPrefix = "requirement-group-";
const defaultGroupLabel = "代替入力";

export const laneLabels: Readonly<Record<FlowLane, string>> = {
  script: "原稿・撮影指示",
  source: "素材入力",
  edit: "AI編集",
  output: "リール出力",
};

export const laneOrder: readonly FlowLane[] = ["script", "source", "edit", "output"];

export const requirementLabels: Readonly<Record<NonNullable<FlowNode["requirement"]>, string>> = {
  required: "必須",
  optional: "任意",
  alternative: "代替必須",
};

export interface RequirementGroupBox {
  id: string;
  groupId: string;
  label: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Boxes around the alternative nodes of each requirement group, groups in node order. */
export function requirementGroupBoxes(nodes: readonly FlowNode[]): RequirementGroupBox[] {
  const groups = new Map<string, FlowNode[]>();
  for (const node of nodes) {
    if (node.requirement !== "alternative" || !node.requirementGroupId) continue;
    const members = groups.get(node.requirementGroupId);
    if (members) members.push(node);
    else groups.set(node.requirementGroupId, [node]);
  }
  return Array.from(groups, ([groupId, members]) => {
    const left = Math.min(...members.map((node) => node.position.x)) - groupMargin;
    const top = Math.min(...members.map((node) => node.position.y)) - groupLabelRoom;
    const right = Math.max(...members.map((node) => node.position.x + flowCardWidth)) + groupMargin;
    const bottom = Math.max(...members.map((node) => node.position.y + flowCardHeight)) + groupMargin;
    return {
      id: `${requirementGroupPrefix}${groupId}`,
      groupId,
      label: members[0]!.requirementGroupLabel || defaultGroupLabel,
      x: left,
      y: top,
      width: right - left,
      height: bottom - top,
    };
  });
}

export function isRequirementGroupId(id: string): boolean {
  return id.startsWith(requirementGroupPrefix);
}

export type FlowCardData = { node: FlowNode; open: boolean };
export type RequirementGroupData = { label: string };
export type FlowCardGraphNode = Node<FlowCardData, "flowCard">;
export type RequirementGroupGraphNode = Node<RequirementGroupData, "requirementGroup">;
export type PipelineGraphNode = FlowCardGraphNode | RequirementGroupGraphNode;

/** The graph's nodes: the group boxes first (stacked behind), then one card per flow node. */
export function pipelineGraphNodes(flow: BlueprintFlow | undefined, openNodeId: string | undefined): PipelineGraphNode[] {
  const nodes = Array.isArray(flow?.nodes) ? flow.nodes : [];
  const boxes: RequirementGroupGraphNode[] = requirementGroupBoxes(nodes).map((box) => ({
    id: box.id,
    type: "requirementGroup",
    position: { x: box.x, y: box.y },
    data: { label: box.label },
    width: box.width,
    height: box.height,
    className: "blueprint-flow-alternative-group-shell",
    zIndex: 0,
    draggable: false,
    selectable: false,
    connectable: false,
    focusable: false,
  }));
  const cards: FlowCardGraphNode[] = nodes.map((node) => ({
    id: node.id,
    type: "flowCard",
    position: { x: node.position.x, y: node.position.y },
    data: { node, open: node.id === openNodeId },
    className: `blueprint-flow-node-shell blueprint-flow-node-shell--${node.lane}${node.id === openNodeId ? " is-open" : ""}`,
    sourcePosition: Position.Right,
    targetPosition: Position.Left,
    selected: node.id === openNodeId,
    zIndex: 2,
    // The card's own button is the keyboard's way in; a focusable shell would be a second stop.
    focusable: false,
  }));
  return [...boxes, ...cards];
}

export const edgeColour = "#94a0ad";

export function pipelineGraphEdges(flow: BlueprintFlow | undefined): Edge[] {
  const edges = Array.isArray(flow?.edges) ? flow.edges : [];
  return edges.map((edge) => ({
    ...edge,
    type: "smoothstep",
    markerEnd: { type: MarkerType.ArrowClosed, width: 14, height: 14, color: edgeColour },
    style: { stroke: edgeColour, strokeWidth: 1.5 },
  }));
}
