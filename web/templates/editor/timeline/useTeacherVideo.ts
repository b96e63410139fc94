// The teacher video as the playback master. Its reports move the timeline cursor on every frame and
// the clock at most ten times a second, so the tracks follow the picture without re-rendering the
// whole editor at the frame rate. The overview player and the calibration stage never show at the
// same time; whichever is mounted is the one element these handlers drive.
import { useCallback, useEffect, useRef, type SyntheticEvent } from "react";
import { editorErrorText } from "../paths";
import { type PlaybackClock } from "./usePlaybackClock";
import { clampPlaybackTime } from "../../../shell/playbackTime";

/** The clock takes an unforced report only this long after the previous one. */
export const clockReportIntervalMs = 100;
/** A video this far from the clock (one frame at 60 fps) is moved to it. */
const driftToleranceMs = 1000 / 60;

export function shouldReportToClock(lastReportAt: number, now: number, forced: boolean): boolean {
  return forced || now - lastReportAt >= clockReportIntervalMs;
}

export interface TeacherVideoOptions {
  videoUrl: string | undefined;
  clock: PlaybackClock;
  durationMs: number;
  /** Moves the timeline's cursor (milliseconds). */
  setCursor(ms: number): void;
  muted: boolean;
  volume: number;
  /** The selected item; muted and volume are applied again when it changes. */
  selectionKey: string | undefined;
  setPlaybackError(text: string): void;
}

export interface TeacherVideoElementProps {
  ref(element: HTMLVideoElement | null): void;
  onTimeUpdate(event: SyntheticEvent<HTMLVideoElement>): void;
  onSeeked(event: SyntheticEvent<HTMLVideoElement>): void;
  onPlay(): void;
  onPause(event: SyntheticEvent<HTMLVideoElement>): void;
  onEnded(event: SyntheticEvent<HTMLVideoElement>): void;
  onLoadedMetadata(event: SyntheticEvent<HTMLVideoElement>): void;
  onLoadedData(event: SyntheticEvent<HTMLVideoElement>): void;
  onCanPlay(event: SyntheticEvent<HTMLVideoElement>): void;
}

export interface TeacherVideo {
  /** Spread onto the one `<video>` element that shows the teacher video. */
  elementProps: TeacherVideoElementProps;
  /** Seeking from any area: clock, cursor and the video together. */
  seek(ms: number): void;
  playPause(): void;
}

export function useTeacherVideo(options: TeacherVideoOptions): TeacherVideo {
  const { videoUrl, clock, durationMs, setCursor, muted, volume, selectionKey, setPlaybackError } = options;
  const hasVideo = Boolean(videoUrl);
  const element = useRef<HTMLVideoElement | null>(null);
  const lastClockReport = useRef(-Infinity);
  const sound = useRef({ muted, volume });
  sound.current = { muted, volume };
  const { seek: seekClock, setPlaying, timeRef, playing, currentTimeMs } = clock;

  const report = useCallback(
    (ms: number, forced: boolean) => {
      const rounded = Math.round(ms);
      setCursor(rounded);
      const now = performance.now();
      if (!shouldReportToClock(lastClockReport.current, now, forced)) return;
      lastClockReport.current = now;
      seekClock(rounded);
    },
    [setCursor, seekClock],
  );

  const seek = useCallback(
    (ms: number) => {
      const time = clampPlaybackTime(Math.round(ms), durationMs);
      seekClock(time);
      setCursor(time);
      const video = element.current;
      if (video && Number.isFinite(video.duration) && video.duration > 0) video.currentTime = time / 1000;
    },
    [durationMs, seekClock, setCursor],
  );

  // Without a video, or while nothing plays, the cursor follows the clock.
  useEffect(() => {
    if (!hasVideo || !playing) setCursor(currentTimeMs);
  }, [hasVideo, playing, currentTimeMs, setCursor]);

  useEffect(() => {
    if (!hasVideo || !playing) return;
    let frame = requestAnimationFrame(function tick() {
      const video = element.current;
      if (video && !video.paused && !video.seeking) report(video.currentTime * 1000, false);
      frame = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(frame);
  }, [hasVideo, playing, report]);

  useEffect(() => {
    const video = element.current;
    if (!video) return;
    video.muted = muted;
    video.volume = volume;
  }, [muted, volume, selectionKey, videoUrl]);

  const attach = useCallback(
    (video: HTMLVideoElement | null) => {
      // A player that goes away mid-play (another item selected) stops the clock with it.
      if (video === null && element.current !== null) setPlaying(false);
      element.current = video;
      if (video) {
        video.muted = sound.current.muted;
        video.volume = sound.current.volume;
      }
    },
    [setPlaying],
  );

  const moveToClock = useCallback(
    (video: HTMLVideoElement, onlyWhenDrifted: boolean) => {
      const target = timeRef.current;
      if (onlyWhenDrifted && Math.abs(video.currentTime * 1000 - target) <= driftToleranceMs) return;
      video.currentTime = target / 1000;
    },
    [timeRef],
  );

  const elementProps: TeacherVideoElementProps = {
    ref: attach,
    onTimeUpdate: (event) => report(event.currentTarget.currentTime * 1000, true),
    onSeeked: (event) => report(event.currentTarget.currentTime * 1000, true),
    onPlay: () => {
      setPlaybackError("");
      setPlaying(true);
    },
    onPause: (event) => {
      setPlaying(false);
      report(event.currentTarget.currentTime * 1000, true);
    },
    onEnded: (event) => {
      setPlaying(false);
      report(event.currentTarget.currentTime * 1000, true);
    },
    onLoadedMetadata: (event) => moveToClock(event.currentTarget, false),
    onLoadedData: (event) => moveToClock(event.currentTarget, false),
    onCanPlay: (event) => moveToClock(event.currentTarget, true),
  };

  const playPause = useCallback(() => {
    const video = element.current;
    if (!hasVideo || !video) {
      if (playing) {
        setPlaying(false);
        return;
      }
      if (timeRef.current >= durationMs) seek(0);
      setPlaying(true);
      return;
    }
    if (!video.paused) {
      video.pause();
      return;
    }
    if (timeRef.current >= durationMs || video.ended) seek(0);
    video.muted = sound.current.muted;
    video.volume = sound.current.volume;
    setPlaybackError("");
    const fail = (error: unknown) => {
      setPlaying(false);
      setPlaybackError(`動画を再生できません: ${editorErrorText(error)}`);
    };
    try {
      // Called within the click itself, so the web view counts it as the user's request to play.
      const started: Promise<void> | undefined = video.play();
      started?.catch(fail);
    } catch (error) {
      fail(error);
    }
  }, [hasVideo, playing, durationMs, seek, setPlaying, setPlaybackError, timeRef]);

  return { elementProps, seek, playPause };
}
