// The editor's playhead. With a teacher video the video is the master and the clock only follows
// its reports; without one the clock plays on its own, frame by frame, up to the video's end.
import { useCallback, useEffect, useRef, useState } from "react";
import { advancePlayback, clampPlaybackTime } from "../../../shell/playbackTime";

export const playbackStartMs = 1400;

export interface PlaybackClock {
  currentTimeMs: number;
  playing: boolean;
  /** Rounds and clamps. */
  seek(ms: number): void;
  setPlaying(playing: boolean): void;
  /** The time as of now, also between renders. */
  readonly timeRef: { readonly current: number };
}

export function usePlaybackClock(durationMs: number, startMs: number, hasVideo: boolean): PlaybackClock {
  const [currentTimeMs, setCurrentTimeMs] = useState(() => clampPlaybackTime(startMs, durationMs));
  const [playing, setPlaying] = useState(false);
  const timeRef = useRef(currentTimeMs);

  const setTime = useCallback((ms: number) => {
    timeRef.current = ms;
    setCurrentTimeMs(ms);
  }, []);

  useEffect(() => {
    const clamped = clampPlaybackTime(timeRef.current, durationMs);
    if (clamped !== timeRef.current) setTime(clamped);
  }, [durationMs, setTime]);

  useEffect(() => {
    if (!playing || hasVideo) return;
    let previous: number | undefined;
    let frame = requestAnimationFrame(function tick(now) {
      const elapsed = previous === undefined ? 0 : now - previous;
      previous = now;
      const { timeMs, ended } = advancePlayback(timeRef.current, elapsed, durationMs);
      if (timeMs !== timeRef.current) setTime(timeMs);
      if (ended) {
        setPlaying(false);
        return;
      }
      frame = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(frame);
  }, [playing, hasVideo, durationMs, setTime]);

  const seek = useCallback((ms: number) => setTime(clampPlaybackTime(Math.round(ms), durationMs)), [durationMs, setTime]);
  return { currentTimeMs, playing, seek, setPlaying, timeRef };
}
