import { defaultStickerStyle, type BlueprintItem, type StickerStyle } from "../../blueprint";
import { OverlayDefinition } from "../inspector/OverlayDefinition";
import { StickerForm } from "../inspector/StickerForm";
import { CandidateList } from "./CandidateList";
import { connectorProviderFor, visualKindLabel } from "./connectorText";
import "./connector.css";

export interface VisualCandidatesProps {
  item: BlueprintItem;
  onSelect(candidateId: string): void;
  onStickerChange(sticker: StickerStyle): void;
}

export function VisualCandidates({ item, onSelect, onStickerChange }: VisualCandidatesProps) {
  const kindLabel = visualKindLabel(item.kind);
  const overlay = item.kind === "overlay";
  return (
    <section className="blueprint-connector-inspector blueprint-panel">
      <p className="blueprint-panel-kicker">{overlay ? "FULL-FRAME EFFECT" : "ENVATO · CONNECTOR RESULT"}</p>
      <h3 className="blueprint-panel-title">{item.kind === "sticker" ? `${kindLabel}を編集` : `${kindLabel}候補`}</h3>
      <p className="blueprint-panel-note">
        {overlay
          ? "オーバーレイは、色かぶり・ビネット・光漏れなど画面全体にかかる効果だけを扱います。"
          : "ChatGPTのEnvato Connector分析結果です。解析スキルが確認用画像を素材ライブラリへ保存して配置し、公開用本体はライセンス確認後に差し替えます。"}
      </p>
      {item.kind === "sticker" && <StickerForm sticker={item.sticker ?? defaultStickerStyle("asset")} onChange={onStickerChange} />}
      {overlay && <OverlayDefinition item={item} />}
      <CandidateList analysis={item.connectorAnalysis} provider={connectorProviderFor(item.kind)} form="visual" onSelect={onSelect} />
    </section>
  );
}
