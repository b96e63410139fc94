import type { CSSProperties, Ref } from "react";
import type { BlueprintCanvas, CompleteTextStyle, TextEffect } from "../../blueprint";
import { animatesByUnit, presetStyle, typewriterText, unitEffectTime, type EffectUnit } from "./textEffects";
import { rebuiltBoxStyle, rebuiltOpacity, rebuiltStrokes, rebuiltTypeStyle, type StageMode } from "./textRendering";

export interface RebuiltTextProps {
  style: CompleteTextStyle;
  canvas: BlueprintCanvas;
  mode: StageMode;
  /** The panel's rebuilt-text opacity, per cent. */
  panelOpacity: number;
  effect: TextEffect | undefined;
  units: readonly EffectUnit[];
  /** Milliseconds into the effect. */
  effectTimeMs: number;
  boxRef?: Ref<HTMLDivElement>;
}

function Units({ units, effect, t, colour, canvasWidth }: { units: readonly EffectUnit[]; effect: TextEffect; t: number; colour: string; canvasWidth: number }) {
  return units.map((unit, index) =>
    unit.animatedIndex === undefined ? (
      unit.text
    ) : (
      <span key={index} className="blueprint-rebuilt-unit" style={presetStyle(effect, unitEffectTime(t, unit.animatedIndex, effect), colour, canvasWidth)}>
        {unit.text}
      </span>
    ),
  );
}

/** The text rebuilt from its style over the teacher video, in stage units. */
export function RebuiltText({ style, canvas, mode, panelOpacity, effect, units, effectTimeMs, boxRef }: RebuiltTextProps) {
  const type = rebuiltTypeStyle(style, canvas, mode);
  const strokes = rebuiltStrokes(style, canvas);
  const colour = typeof type.color === "string" ? type.color : style.color;
  const byUnit = animatesByUnit(effect);
  const whole: CSSProperties = effect !== undefined && !byUnit && effect.presetId !== "typewriter" ? presetStyle(effect, effectTimeMs, colour, canvas.widthPx) : {};
  const content =
    effect?.presetId === "typewriter" ? (
      typewriterText(style.content, effect, effectTimeMs)
    ) : byUnit && effect !== undefined ? (
      <Units units={units} effect={effect} t={effectTimeMs} colour={colour} canvasWidth={canvas.widthPx} />
    ) : (
      style.content
    );
  return (
    <div ref={boxRef} className="blueprint-rebuilt-text" style={{ ...rebuiltBoxStyle(style, canvas), opacity: rebuiltOpacity(mode, panelOpacity, style) }}>
      <div className="blueprint-rebuilt-text-body" style={{ ...type, ...whole }}>
        {strokes.outer && (
          <span className="blueprint-rebuilt-layer blueprint-rebuilt-layer--outer" aria-hidden="true" style={strokes.outer}>
            {content}
          </span>
        )}
        <span className="blueprint-rebuilt-layer" style={strokes.inner}>
          {content}
        </span>
      </div>
    </div>
  );
}
