import { defaultStickerStyle, type BlueprintItem, type StickerStyle } from "../../blueprint";
import { formatTimecode } from "../timeline/scale";
import { OverlayDefinition } from "./OverlayDefinition";
import { StickerForm } from "./StickerForm";
import "./inspector.css";

// The heads of the connector inspectors. Their candidate lists and players come with the
// connector results; until then each kind shows its heading, and the visual kinds the forms
// that edit the item itself.

const visualKindLabels: Readonly<Record<string, string>> = {
  sticker: "ステッカー",
  effect: "エフェクト",
  overlay: "全画面オーバーレイ",
  "b-roll": "B-roll",
};

export function VisualInspector({ item, onStickerChange }: { item: BlueprintItem; onStickerChange(sticker: StickerStyle): void }) {
  const kindLabel = visualKindLabels[item.kind] ?? "ビジュアル素材";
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
    </section>
  );
}

export function AudioConnectorHeading({ item }: { item: BlueprintItem }) {
  const se = item.kind === "se";
  return (
    <section className={`${se ? "blueprint-sfx-inspector" : "blueprint-connector-inspector"} blueprint-panel`}>
      <p className="blueprint-panel-kicker">{se ? "SIMILAR SFX · CONNECTOR RESULT" : "BGM · CONNECTOR RESULT"}</p>
      <h3 className="blueprint-panel-title">{se ? "類似SEを比較" : "BGM候補"}</h3>
      <p className="blueprint-panel-note">
        {se
          ? `${formatTimecode(item.startMs)} の抽出音と、ChatGPTがEpidemic Soundから探した候補を比較します。`
          : "ChatGPTが動画全体のテンポと雰囲気を分析し、Epidemic Soundから候補を取得します。"}
      </p>
    </section>
  );
}
