import type { StickerContentType, StickerStyle } from "../../blueprint";
import { ChoiceField } from "./ChoiceField";
import { ColourField } from "./ColourField";
import { NumberField } from "./NumberField";
import { stickerBlendModes, stickerContentTypes, stickerPreviewStyle, stickerShapeOf, stickerShapes, stickerWithShape } from "./stickerEdits";
import "./inspector.css";

export interface StickerFormProps {
  sticker: StickerStyle;
  onChange(sticker: StickerStyle): void;
}

type NumericKey = {
  [K in keyof StickerStyle]-?: NonNullable<StickerStyle[K]> extends number ? K : never;
}[keyof StickerStyle];

interface NumberRow {
  key: NumericKey;
  label: string;
  min: number;
  max: number;
  integer?: boolean;
}

// Sticker coordinates are on the fixed 1080 × 1920 frame, whatever the document's canvas.
const placementRows: readonly NumberRow[] = [
  { key: "x", label: "X", min: -1080, max: 1080 },
  { key: "y", label: "Y", min: -1920, max: 1920 },
  { key: "width", label: "幅", min: 1, max: 2160 },
  { key: "height", label: "高さ", min: 1, max: 3840 },
  { key: "rotationDeg", label: "回転 °", min: -360, max: 360 },
  { key: "zIndex", label: "重なり順", min: -100, max: 100, integer: true },
];

const paintRows: readonly NumberRow[] = [
  { key: "fillOpacity", label: "塗り不透明度 %", min: 0, max: 100 },
  { key: "strokeWidthPx", label: "線幅", min: 0, max: 100 },
  { key: "strokeOpacity", label: "線不透明度 %", min: 0, max: 100 },
  { key: "opacity", label: "全体不透明度 %", min: 0, max: 100 },
];

const shadowRows: readonly NumberRow[] = [
  { key: "shadowOpacity", label: "不透明度 %", min: 0, max: 100 },
  { key: "shadowBlurPx", label: "ぼかし", min: 0, max: 200 },
  { key: "shadowOffsetX", label: "横位置", min: -200, max: 200 },
  { key: "shadowOffsetY", label: "縦位置", min: -200, max: 200 },
];

function previewCaption(sticker: StickerStyle): string {
  if (sticker.contentType === "shape") {
    const shape = stickerShapeOf(sticker);
    return stickerShapes.find((entry) => entry.id === shape)?.label ?? shape;
  }
  return sticker.iconName || sticker.contentType;
}

export function StickerForm({ sticker, onChange }: StickerFormProps) {
  const set = <K extends keyof StickerStyle>(key: K, value: StickerStyle[K]) => onChange({ ...sticker, [key]: value });
  const numberField = ({ key, label, min, max, integer }: NumberRow) => (
    <NumberField key={key} label={label} value={sticker[key]} min={min} max={max} onChange={(value) => set(key, integer ? Math.round(value) : value)} />
  );
  const isShape = sticker.contentType === "shape";
  const shape = stickerShapeOf(sticker);
  return (
    <section className="blueprint-sticker-properties">
      <div className="blueprint-sticker-preview" aria-label="ステッカーのプレビュー" role="img">
        <span className="blueprint-sticker-preview-board">
          <span className="blueprint-sticker-preview-shape" style={stickerPreviewStyle(sticker)} />
        </span>
        <span className="blueprint-sticker-preview-caption">
          <strong>{previewCaption(sticker)}</strong>
          <span>
            {Math.round(sticker.width ?? 0)} × {Math.round(sticker.height ?? 0)} px · レイヤー {sticker.zIndex ?? 0}
          </span>
        </span>
      </div>
      <fieldset className="blueprint-field-group">
        <legend>種類と配置</legend>
        <div className="blueprint-field-grid">
          <ChoiceField<StickerContentType>
            label="要素の種類"
            value={sticker.contentType}
            choices={stickerContentTypes}
            onChange={(contentType) => set("contentType", contentType)}
          />
          {isShape && <ChoiceField label="図形" value={shape} choices={stickerShapes} onChange={(next) => onChange(stickerWithShape(sticker, next))} />}
          {placementRows.map(numberField)}
          {isShape && (shape === "rectangle" || shape === "rounded-rectangle") && numberField({ key: "cornerRadiusPx", label: "角丸", min: 0, max: 540 })}
          {isShape && shape === "polygon" && (
            <NumberField label="頂点数" value={sticker.sides ?? 6} min={3} max={12} onChange={(value) => set("sides", Math.round(value))} />
          )}
        </div>
      </fieldset>
      <fieldset className="blueprint-field-group">
        <legend>塗り・線・合成</legend>
        <div className="blueprint-field-grid">
          <ColourField label="塗り" value={sticker.fillColor} onChange={(value) => set("fillColor", value)} />
          {numberField(paintRows[0]!)}
          <ColourField label="線" value={sticker.strokeColor} onChange={(value) => set("strokeColor", value)} />
          {paintRows.slice(1).map(numberField)}
          <ChoiceField label="合成モード" value={sticker.blendMode} choices={stickerBlendModes} onChange={(value) => set("blendMode", value)} />
        </div>
      </fieldset>
      <fieldset className="blueprint-field-group">
        <legend>影</legend>
        <div className="blueprint-field-grid">
          <ColourField label="影色" value={sticker.shadowColor} onChange={(value) => set("shadowColor", value)} />
          {shadowRows.map(numberField)}
        </div>
      </fieldset>
    </section>
  );
}
