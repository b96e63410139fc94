// Bytes as the command boundary carries them: a plain array with one number per byte. Large lists
// cross the desktop bridge as raw bodies beside the JSON text, so the cost left is making the list
// itself; these two do that directly (Array.from and Uint8Array.from walk the iterator protocol,
// which is many times slower on a body of megabytes).

/**
 * One number (0 to 255) per byte, in order. Filled first, the array holds its numbers in one packed
 * store; a bare `new Array(n)` of a large length is a sparse one, several times slower to fill and
 * to read.
 */
export function byteNumbers(bytes: Uint8Array): number[] {
  const list = new Array<number>(bytes.length).fill(0);
  for (let i = 0; i < bytes.length; i++) list[i] = bytes[i]!;
  return list;
}

/** The bytes of a list of byte numbers. */
export function bytesOf(list: readonly number[]): Uint8Array<ArrayBuffer> {
  return new Uint8Array(list);
}
