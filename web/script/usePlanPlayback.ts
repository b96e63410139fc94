// The preview's playback: a 50 ms timer that adds the real time elapsed since its last tick and
// stops at the plan's end. The timer lives only while playing and is cleared with the view.
import { useCallback, useEffect, useRef, useState } from "react";
import { advancePlayback } from "../shell/playbackTime";

export const playbackTickMs = 50;

export interface PlanPlayback {
  timeMs: number;
  playing: boolean;
  /** Sets the time and stops. */
  seek(timeMs: number): void;
  /** Play from the current time (from 0 when at the end), or pause. */
  toggle(): void;
  stop(): void;
}

export function usePlanPlayback(durationMs: number): PlanPlayback {
  const [timeMs, setTimeMs] = useState(0);
  const [playing, setPlaying] = useState(false);
  const time = useRef(0);
  const setTime = useCallback((ms: number) => {
    time.current = ms;
    setTimeMs(ms);
  }, []);

  useEffect(() => {
    if (!playing || !(durationMs > 0)) return;
    let previous = performance.now();
    const timer = window.setInterval(() => {
      const now = performance.now();
      const { timeMs: next, ended } = advancePlayback(time.current, now - previous, durationMs);
      previous = now;
      setTime(next);
      if (ended) setPlaying(false);
    }, playbackTickMs);
    return () => window.clearInterval(timer);
  }, [playing, durationMs, setTime]);

  const seek = useCallback(
    (ms: number) => {
      setPlaying(false);
      setTime(Math.min(Math.max(0, Number.isFinite(ms) ? ms : 0), Math.max(0, durationMs)));
    },
    [durationMs, setTime],
  );
  const toggle = useCallback(() => {
    if (playing) {
      setPlaying(false);
      return;
    }
    if (time.current >= durationMs) setTime(0);
    setPlaying(true);
  }, [playing, durationMs, setTime]);
  const stop = useCallback(() => setPlaying(false), []);
  return { timeMs, playing, seek, toggle, stop };
}
