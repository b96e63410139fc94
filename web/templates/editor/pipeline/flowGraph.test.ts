// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { BlueprintFlow, FlowNode } from "../../blueprint";
import { toggleConnector } from "./connectorCapabilities";
import { editFlowNode, moveFlowNode } from "./flowEdits";
import { pipelineGraphEdges, pipelineGraphNodes, requirementGroupBoxes } from "./flowGraph";
import { createDefaultBlueprint } from "../../blueprint";

const node = (id: string, x: number, y: number, extra: Partial<FlowNode> = {}): FlowNode => ({
  id,
  label: id,
  detail: `${id} detail`,
  lane: "source",
  position: { x, y },
  ...extra,
});

const alternative = (id: string, x: number, y: number, group = "broll", label?: string) =>
  node(id, x, y, { requirement: "alternative", requirementGroupId: group, requirementGroupLabel: label });

describe("alternative group boxes", () => {
  it("frame two nodes of one group with room for the label above", () => {
    expect(requirementGroupBoxes([alternative("a", 100, 80, "broll", "B-roll素材"), alternative("b", 400, 80)])).toEqual([
      { id: "requirement-group-broll", groupId: "broll", label: "B-roll素材", x: 78, y: 32, width: 596, height: 240 },
    ]);
  });

  it("follow the outermost cards in both directions", () => {
    const [box] = requirementGroupBoxes([alternative("a", 330, 455), alternative("b", 330, 250), alternative("c", 600, 300)]);
    expect(box).toMatchObject({ x: 308, y: 202, width: 600 + 252 + 22 - 308, height: 455 + 170 + 22 - 202 });
  });

  it("come one per group in node order, named by the first member, else 代替入力", () => {
    const boxes = requirementGroupBoxes([
      alternative("v1", 0, 0, "voice"),
      alternative("b1", 0, 300, "broll", "B-roll素材"),
      alternative("v2", 0, 600, "voice", "後の名前"),
    ]);
    expect(boxes.map((box) => [box.id, box.label])).toEqual([
      ["requirement-group-voice", "代替入力"],
      ["requirement-group-broll", "B-roll素材"],
    ]);
  });

  it("leave out required and optional nodes and alternatives without a group", () => {
    expect(
      requirementGroupBoxes([
        node("r", 0, 0, { requirement: "required", requirementGroupId: "g" }),
        node("o", 0, 0, { requirement: "optional", requirementGroupId: "g" }),
        node("loose", 0, 0, { requirement: "alternative" }),
      ]),
    ).toEqual([]);
  });
});

describe("the graph", () => {
  const flow: BlueprintFlow = {
    nodes: [node("camera", 330, 20, { requirement: "required" }), alternative("existing", 330, 250), alternative("shoot", 330, 455)],
    edges: [{ id: "e1", source: "camera", target: "existing" }],
  };

  it("stacks the boxes behind the cards, which carry their lane, handles and the open mark", () => {
    const nodes = pipelineGraphNodes(flow, "existing");
    expect(nodes.map((entry) => [entry.id, entry.zIndex])).toEqual([
      ["requirement-group-broll", 0],
      ["camera", 2],
      ["existing", 2],
      ["shoot", 2],
    ]);
    expect(nodes[0]).toMatchObject({ draggable: false, selectable: false, connectable: false, focusable: false, width: 296, height: 445 });
    expect(nodes[2]).toMatchObject({
      position: { x: 330, y: 250 },
      selected: true,
      sourcePosition: "right",
      targetPosition: "left",
      className: "blueprint-flow-node-shell blueprint-flow-node-shell--source is-open",
    });
    expect(nodes[1]?.selected).toBe(false);
  });

  it("draws every flow edge as a smooth step with a closed grey arrow", () => {
    expect(pipelineGraphEdges(flow)).toEqual([
      {
        id: "e1",
        source: "camera",
        target: "existing",
        type: "smoothstep",
        markerEnd: { type: "arrowclosed", width: 14, height: 14, color: "#94a0ad" },
        style: { stroke: "#94a0ad", strokeWidth: 1.5 },
      },
    ]);
  });

  it("is empty for a document without a flow", () => {
    expect(pipelineGraphNodes(undefined, undefined)).toEqual([]);
    expect(pipelineGraphEdges(undefined)).toEqual([]);
  });
});

describe("flow edits", () => {
  const document = createDefaultBlueprint("korvena");

  it("replace a node's position and merge members, leaving the rest of the flow alone", () => {
    const moved = moveFlowNode(document, "camera", { x: 12, y: 34 });
    expect(moved.flow?.nodes.find((entry) => entry.id === "camera")?.position).toEqual({ x: 12, y: 34 });
    expect(moved.flow?.edges).toBe(document.flow?.edges);
    const edited = editFlowNode(document, "existing-broll", { requirement: "optional", detail: "新しい説明" });
    expect(edited.flow?.nodes.find((entry) => entry.id === "existing-broll")).toMatchObject({
      requirement: "optional",
      detail: "新しい説明",
      requirementGroupId: "gym-broll",
    });
    expect(document.flow?.nodes.find((entry) => entry.id === "existing-broll")?.requirement).toBe("alternative");
  });

  it("give back the same document for a node that does not exist", () => {
    expect(moveFlowNode(document, "missing", { x: 0, y: 0 })).toBe(document);
  });
});

describe("connector choice", () => {
  it("keeps the order of the clicks", () => {
    let list: string[] = [];
    list = toggleConnector(list, "web-search", true);
    list = toggleConnector(list, "image-generation", true);
    expect(list).toEqual(["web-search", "image-generation"]);
    list = toggleConnector(list, "web-search", false);
    list = toggleConnector(list, "web-search", true);
    expect(list).toEqual(["image-generation", "web-search"]);
  });
});
