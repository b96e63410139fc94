// The waveform drawing behind the waveform cards, with the fixed look of each variant. The cards
// only need what this interface offers, so the library stays behind this one file.
import WaveSurfer from "wavesurfer.js";

export type WaveformVariant = "source" | "candidate";

export interface WaveformStyle {
  height: number;
  waveColor: string;
  progressColor: string;
  cursorColor: string;
  cursorWidth: number;
  barWidth: number;
  barGap: number;
  barRadius: number;
  normalize: boolean;
}

export type WaveformEvent = "play" | "pause" | "finish";

export interface WaveformView {
  /** Rejects when the audio cannot be fetched or decoded. */
  load(url: string): Promise<void>;
  playPause(): Promise<void>;
  on(event: WaveformEvent, listener: () => void): void;
  destroy(): void;
}

export type CreateWaveformView = (container: HTMLElement, style: WaveformStyle) => WaveformView;

/** The excerpt of the teacher video in grey and rose, a candidate in green and blue. */
export function waveformStyle(variant: WaveformVariant): WaveformStyle {
  const source = variant === "source";
  return {
    height: 68,
    waveColor: source ? "#aab4bf" : "#79a995",
    progressColor: source ? "#e05f79" : "#315fe3",
    cursorColor: "#315fe3",
    cursorWidth: 2,
    barWidth: 2,
    barGap: 2,
    barRadius: 2,
    normalize: true,
  };
}

export const createWaveSurferView: CreateWaveformView = (container, style) => {
  const surfer = WaveSurfer.create({ container, ...style });
  return {
    load: (url) => surfer.load(url),
    playPause: () => surfer.playPause(),
    on: (event, listener) => {
      surfer.on(event, listener);
    },
    destroy: () => surfer.destroy(),
  };
};
