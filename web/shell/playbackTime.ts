// The playhead arithmetic of the players: times kept within the video, and one frame of free play.

export function clampPlaybackTime(ms: number, durationMs: number): number {
  const end = Number.isFinite(durationMs) ? Math.max(0, durationMs) : 0;
  return Math.min(Math.max(0, Number.isFinite(ms) ? ms : 0), end);
}

/** One frame of free play: the time moved on by the elapsed time, and whether it reached the end. */
export function advancePlayback(currentMs: number, elapsedMs: number, durationMs: number): { timeMs: number; ended: boolean } {
  const timeMs = clampPlaybackTime(currentMs + Math.max(0, elapsedMs), durationMs);
  return { timeMs, ended: timeMs >= durationMs };
}
