// The time readout of the timelines and the players.

/**
 * "00:07.25": two-digit minutes, two-digit seconds and the hundredths, all taken from the
 * rounded milliseconds; negative times read as 0. The hundredths are cut, not rounded, so a
 * readout never runs ahead of the time: 1995 ms reads 00:01.99 and 59999 ms 00:59.99.
 */
export function formatTimecode(ms: number): string {
  const total = Number.isFinite(ms) ? Math.max(0, Math.round(ms)) : 0;
  const minutes = Math.floor(total / 60000);
  const seconds = Math.floor((total % 60000) / 1000);
  const hundredths = Math.floor((total % 1000) / 10);
  const two = (value: number) => String(value).padStart(2, "0");
  return `${two(minutes)}:${two(seconds)}.${two(hundredths)}`;
}
