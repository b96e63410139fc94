import { useId, useRef } from "react";
import type { BlueprintCanvas, BlueprintTextStyle, CompleteTextStyle, TextEffect, TextEffectPreset, TextEffectTargetUnit } from "../../blueprint";
import { ChoiceField, type Choice } from "../inspector/ChoiceField";
import { ColourField } from "../inspector/ColourField";
import { NumberField } from "../inspector/NumberField";
import { fontGroups } from "./fontCatalog";
import { textEffectPresets, textEffectTargetUnits } from "./textEffects";

export interface TextPropertyFormProps {
  style: CompleteTextStyle;
  canvas: BlueprintCanvas;
  /**
   * Every change is one undo step; a slider's positions on the way are passed unrecorded and its
   * release records the last one, so one slide is one step.
   */
  onChange(style: BlueprintTextStyle, record?: boolean): void;
}

type NumericStyleKey = {
  [K in keyof CompleteTextStyle]-?: CompleteTextStyle[K] extends number ? K : never;
}[keyof CompleteTextStyle];

type ChoiceStyleKey = "fontStyle" | "writingMode" | "textOrientation" | "textAlign" | "wordBreak";
type ColourStyleKey = "color" | "strokeColor" | "outerStrokeColor" | "shadowColor" | "backgroundColor";

type Row =
  | { kind: "number"; key: NumericStyleKey; label: string; min: number; max: number; step?: number }
  | { kind: "choice"; key: ChoiceStyleKey; label: string; choices: readonly Choice<string>[] }
  | { kind: "colour"; key: ColourStyleKey; label: string };

const num = (key: NumericStyleKey, label: string, min: number, max: number, step?: number): Row => ({ kind: "number", key, label, min, max, step });
const colour = (key: ColourStyleKey, label: string): Row => ({ kind: "colour", key, label });
const choice = (key: ChoiceStyleKey, label: string, choices: readonly Choice<string>[]): Row => ({ kind: "choice", key, label, choices });

const typeRows: readonly Row[] = [
  num("fontSizePx", "サイズ px", 8, 360),
  num("fontWeight", "ウェイト", 100, 1000, 100),
  choice("fontStyle", "字形", [
    { id: "normal", label: "標準" },
    { id: "italic", label: "斜体" },
  ]),
];

const layoutRows: readonly Row[] = [
  choice("writingMode", "文字方向", [
    { id: "horizontal-tb", label: "横書き" },
    { id: "vertical-rl", label: "縦書き・右から左" },
    { id: "vertical-lr", label: "縦書き・左から右" },
  ]),
  choice("textOrientation", "文字の向き", [
    { id: "mixed", label: "自動" },
    { id: "upright", label: "すべて正立" },
    { id: "sideways", label: "横倒し" },
  ]),
  choice("textAlign", "揃え", [
    { id: "left", label: "左" },
    { id: "center", label: "中央" },
    { id: "right", label: "右" },
    { id: "justify", label: "両端" },
  ]),
  choice("wordBreak", "改行規則", [
    { id: "normal", label: "標準" },
    { id: "keep-all", label: "単語を保持" },
    { id: "break-all", label: "文字単位" },
  ]),
  num("lineHeight", "行間", 0.5, 4, 0.01),
  num("letterSpacingPx", "字間 px", -50, 200, 0.1),
];

function placementRows(canvas: BlueprintCanvas): readonly Row[] {
  const { widthPx: w, heightPx: h } = canvas;
  return [
    num("x", "X", -w, w),
    num("y", "Y", -h, h),
    num("maxWidth", "最大幅", 1, 2 * w),
    num("maxHeight", "最大高さ", 1, 2 * h),
    num("rotationDeg", "回転 °", -360, 360, 0.1),
    num("opacity", "不透明度 %", 0, 100),
    num("scaleX", "横長率 %", 20, 300),
    num("scaleY", "縦長率 %", 20, 300),
    num("skewXDeg", "横方向の傾き °", -80, 80, 0.1),
    num("skewYDeg", "縦方向の傾き °", -80, 80, 0.1),
  ];
}

const strokeRows: readonly Row[] = [
  colour("color", "文字色"),
  colour("strokeColor", "内側の縁色"),
  num("strokeWidthPx", "内側の縁幅", 0, 80, 0.5),
  colour("outerStrokeColor", "外側の縁色"),
  num("outerStrokeWidthPx", "外側の縁幅", 0, 80, 0.5),
];

const shadowRows: readonly Row[] = [
  colour("shadowColor", "影色"),
  num("shadowOpacity", "影の不透明度 %", 0, 100),
  num("shadowOffsetX", "影の横位置", -200, 200, 0.5),
  num("shadowOffsetY", "影の縦位置", -200, 200, 0.5),
  num("shadowBlurPx", "影のぼかし", 0, 200, 0.5),
  colour("backgroundColor", "背景色"),
  num("backgroundOpacity", "背景不透明度 %", 0, 100),
  num("backgroundPaddingX", "背景余白・横", 0, 300, 0.5),
  num("backgroundPaddingY", "背景余白・縦", 0, 300, 0.5),
  num("backgroundRadiusPx", "背景の角丸", 0, 500, 0.5),
];

/** The style with its first effect entry merged with the change; the rest of the stack stays. */
export function styleWithFirstEffect(style: CompleteTextStyle, change: Partial<TextEffect>): BlueprintTextStyle {
  const [first, ...rest] = style.effectStack;
  if (first === undefined) return style;
  return { ...style, effectStack: [{ ...first, ...change }, ...rest] };
}

export function TextPropertyForm({ style, canvas, onChange }: TextPropertyFormProps) {
  const id = useId();
  const set = (change: Partial<BlueprintTextStyle>) => onChange({ ...style, ...change });
  const field = (row: Row) => {
    if (row.kind === "number")
      return (
        <NumberField key={row.key} label={row.label} value={style[row.key]} min={row.min} max={row.max} step={row.step} onChange={(value) => set({ [row.key]: value })} />
      );
    if (row.kind === "colour") return <ColourField key={row.key} label={row.label} value={style[row.key]} onChange={(value) => set({ [row.key]: value })} />;
    return <ChoiceField key={row.key} label={row.label} value={style[row.key]} choices={row.choices} onChange={(value) => set({ [row.key]: value })} />;
  };
  const effect = style.effectStack[0];
  const preset = textEffectPresets.find((entry) => entry.id === effect?.presetId);
  return (
    <div className="blueprint-text-properties">
      <p className="blueprint-coordinate-badge">
        座標基準 {canvas.widthPx} × {canvas.heightPx}px
      </p>
      <fieldset className="blueprint-field-group">
        <legend>文字・フォント</legend>
        <div className="blueprint-field">
          <label htmlFor={`${id}-content`}>内容</label>
          <textarea id={`${id}-content`} rows={2} value={style.content} onChange={(event) => set({ content: event.target.value })} />
        </div>
        <div className="blueprint-field">
          <label htmlFor={`${id}-font`}>フォント</label>
          <select id={`${id}-font`} value={style.fontFamily} onChange={(event) => set({ fontFamily: event.target.value })} style={{ fontFamily: style.fontFamily }}>
            {!fontGroups.some((group) => group.families.includes(style.fontFamily)) && <option value={style.fontFamily}>{style.fontFamily}</option>}
            {fontGroups.map((group) => (
              <optgroup key={group.label} label={group.label}>
                {group.families.map((family) => (
                  <option key={family} value={family} style={{ fontFamily: family }}>
                    {family}
                  </option>
                ))}
              </optgroup>
            ))}
          </select>
          <p className="blueprint-field-hint">Google Fontsは選択時にプレビュー用フォントを読み込みます。</p>
        </div>
        <div className="blueprint-field-grid">{typeRows.map(field)}</div>
      </fieldset>
      <fieldset className="blueprint-field-group">
        <legend>方向・組版</legend>
        <div className="blueprint-field-grid">{layoutRows.map(field)}</div>
      </fieldset>
      <fieldset className="blueprint-field-group">
        <legend>配置・変形</legend>
        <div className="blueprint-field-grid">{placementRows(canvas).map(field)}</div>
      </fieldset>
      <fieldset className="blueprint-field-group">
        <legend>文字色・縁取り</legend>
        <div className="blueprint-field-grid">{strokeRows.map(field)}</div>
      </fieldset>
      <fieldset className="blueprint-field-group">
        <legend>影・背景</legend>
        <div className="blueprint-field-grid">{shadowRows.map(field)}</div>
      </fieldset>
      <fieldset className="blueprint-field-group" disabled={effect === undefined}>
        <legend>テキストエフェクト</legend>
        <div className="blueprint-field-grid">
          <ChoiceField<TextEffectPreset>
            label="プリセット"
            value={effect?.presetId}
            choices={textEffectPresets}
            onChange={(presetId) => onChange(styleWithFirstEffect(style, { presetId }))}
            hint={preset?.description}
          />
          <ChoiceField<TextEffectTargetUnit>
            label="対象"
            value={effect?.targetUnit}
            choices={textEffectTargetUnits}
            onChange={(targetUnit) => onChange(styleWithFirstEffect(style, { targetUnit }))}
          />
          <RangeField
            label="強度"
            value={effect?.intensity ?? 0}
            min={0}
            max={100}
            onChange={(intensity, record) => onChange(styleWithFirstEffect(style, { intensity }), record)}
          />
          <RangeField label="速度" value={effect?.speed ?? 1} min={1} max={100} onChange={(speed, record) => onChange(styleWithFirstEffect(style, { speed }), record)} />
        </div>
      </fieldset>
    </div>
  );
}

function RangeField(props: { label: string; value: number; min: number; max: number; onChange(value: number, record: boolean): void }) {
  const id = useId();
  const moved = useRef(false);
  const commit = (event: { currentTarget: HTMLInputElement }) => {
    if (!moved.current) return;
    moved.current = false;
    props.onChange(Number(event.currentTarget.value), true);
  };
  return (
    <div className="blueprint-field blueprint-field--range">
      <label htmlFor={id}>
        {props.label} <output htmlFor={id}>{props.value}</output>
      </label>
      <input
        id={id}
        type="range"
        min={props.min}
        max={props.max}
        value={props.value}
        onChange={(event) => {
          moved.current = true;
          props.onChange(Number(event.target.value), false);
        }}
        onPointerUp={commit}
        onKeyUp={commit}
        onBlur={commit}
      />
    </div>
  );
}
