// The two fixed pictures every transition preset is shown between: a pink disc on the left over a
// green-blue gradient, and a yellow disc on the right over a purple-blue one.

export const TEXTURE_WIDTH = 320;
export const TEXTURE_HEIGHT = 180;
const DISC_RADIUS = 45;

type Rgb = readonly [number, number, number];

interface PictureSpec {
  discCentre: readonly [number, number];
  discColour: Rgb;
  background: (x: number, y: number) => Rgb;
}

const pictures: Readonly<Record<"from" | "to", PictureSpec>> = {
  from: { discCentre: [95, 72], discColour: [255, 84, 164], background: (x, y) => [15 + y / 2, 70 + x / 3, 125 + y / 2] },
  to: { discCentre: [225, 72], discColour: [255, 209, 102], background: (x, y) => [38 + x / 2, 48 + y / 2, 105 + x / 3] },
};

/** RGBA bytes, row 0 first (the top row once uploaded with the rows flipped). */
export function transitionTexturePixels(which: "from" | "to"): Uint8Array {
  const { discCentre, discColour, background } = pictures[which];
  const pixels = new Uint8Array(TEXTURE_WIDTH * TEXTURE_HEIGHT * 4);
  for (let y = 0; y < TEXTURE_HEIGHT; y += 1) {
    for (let x = 0; x < TEXTURE_WIDTH; x += 1) {
      const dx = x - discCentre[0];
      const dy = y - discCentre[1];
      const colour = dx * dx + dy * dy <= DISC_RADIUS * DISC_RADIUS ? discColour : background(x, y);
      const offset = (y * TEXTURE_WIDTH + x) * 4;
      // Uint8Array stores the truncated value; every channel here stays below 256.
      pixels[offset] = colour[0];
      pixels[offset + 1] = colour[1];
      pixels[offset + 2] = colour[2];
      pixels[offset + 3] = 255;
    }
  }
  return pixels;
}
