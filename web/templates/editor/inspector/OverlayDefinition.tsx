import type { BlueprintItem } from "../../blueprint";
import "./inspector.css";

export function OverlayDefinition({ item }: { item: BlueprintItem }) {
  const overlay = item.overlay;
  return (
    <section className="blueprint-overlay-definition">
      <span className="blueprint-overlay-glyph" aria-hidden="true">
        ▧
      </span>
      <div>
        <strong>画面全体を覆うレイヤー</strong>
        <p className="blueprint-panel-note">テキスト・ロゴ・SNSアイコン・カード・図形はステッカーチャネルへ分離します。</p>
        {overlay !== undefined && (
          <p className="blueprint-overlay-values">
            {overlay.effectType} · 強度 {overlay.intensity}% · 不透明度 {overlay.opacity}%
          </p>
        )}
      </div>
    </section>
  );
}
