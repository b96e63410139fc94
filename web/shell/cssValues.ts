// CSS value texts the drawn stages share: colours at an opacity, and canvas pixels as stage units.

/** "#rrggbb" at an opacity in per cent as a CSS colour; any other colour text stands as given. */
export function colourWithOpacity(colour: string, opacityPercent: number): string {
  const match = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(colour);
  if (match === null) return colour;
  const [r, g, b] = match.slice(1).map((hex) => Number.parseInt(hex, 16));
  const opacity = Math.min(100, Math.max(0, Number.isFinite(opacityPercent) ? opacityPercent : 100));
  return `rgb(${r} ${g} ${b} / ${opacity}%)`;
}

/** Canvas pixels as container-width units of the stage. */
export function containerUnits(px: number, canvasWidth: number): string {
  return `${(px / canvasWidth) * 100}cqw`;
}
