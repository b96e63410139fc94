// The connector capabilities a prompt stage's language model may use. The orchestrator picks the
// model; the stage only names what it may reach.

export interface ConnectorCapability {
  id: string;
  label: string;
  description: string;
}

export const connectorCapabilities: readonly ConnectorCapability[] = [
  { id: "web-search", label: "WebSearch", description: "公開情報を検索し、原稿や判断の根拠を収集" },
  { id: "image-generation", label: "画像生成", description: "絵コンテや投稿素材として使う画像を生成" },
  { id: "higgsfield-video", label: "Higgsfield動画生成", description: "Higgsfield MCPで動画素材を生成" },
];

/** Checking appends the id (so the list keeps the order of the clicks); unchecking removes it. */
export function toggleConnector(list: readonly string[], id: string, checked: boolean): string[] {
  const without = list.filter((entry) => entry !== id);
  return checked ? [...without, id] : without;
}

/** The stored connector list of a revision: its texts, in order. */
export function connectorListOf(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === "string") : [];
}
