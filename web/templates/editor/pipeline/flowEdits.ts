// The two changes the pipeline graph makes to the document: a node's position after a drag, and
// members merged into a node from its drawer.
import type { FlowNode, TeacherVideoBlueprint } from "../../blueprint";

function updateFlowNode(document: TeacherVideoBlueprint, nodeId: string, change: (node: FlowNode) => FlowNode): TeacherVideoBlueprint {
  const nodes = Array.isArray(document.flow?.nodes) ? document.flow.nodes : [];
  if (!nodes.some((node) => node.id === nodeId)) return document;
  return { ...document, flow: { edges: [], ...document.flow, nodes: nodes.map((node) => (node.id === nodeId ? change(node) : node)) } };
}

export function moveFlowNode(document: TeacherVideoBlueprint, nodeId: string, position: { x: number; y: number }): TeacherVideoBlueprint {
  return updateFlowNode(document, nodeId, (node) => ({ ...node, position: { x: position.x, y: position.y } }));
}

export function editFlowNode(document: TeacherVideoBlueprint, nodeId: string, members: Partial<FlowNode>): TeacherVideoBlueprint {
  return updateFlowNode(document, nodeId, (node) => ({ ...node, ...members }));
}
