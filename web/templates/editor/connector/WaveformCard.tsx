import { createContext, useContext, useEffect, useRef, useState } from "react";
import { createWaveSurferView, waveformStyle, type CreateWaveformView, type WaveformVariant, type WaveformView } from "./waveformView";

/** Which waveform drawing the cards use; tests put a recording one here. */
export const WaveformViewContext = createContext<CreateWaveformView>(createWaveSurferView);

export interface WaveformCardProps {
  variant: WaveformVariant;
  title: string;
  subtitle: string;
  url: string | undefined;
}

export function WaveformCard({ variant, title, subtitle, url }: WaveformCardProps) {
  const createView = useContext(WaveformViewContext);
  const container = useRef<HTMLDivElement>(null);
  const view = useRef<WaveformView | undefined>(undefined);
  const [playing, setPlaying] = useState(false);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    setPlaying(false);
    setFailed(false);
    if (url === undefined || container.current === null) return;
    // Events and a failed load of a view already replaced must not touch the new card's state.
    let live = true;
    const created = createView(container.current, waveformStyle(variant));
    view.current = created;
    created.on("play", () => live && setPlaying(true));
    created.on("pause", () => live && setPlaying(false));
    created.on("finish", () => live && setPlaying(false));
    created.load(url).catch(() => {
      if (!live) return;
      setFailed(true);
      setPlaying(false);
    });
    return () => {
      live = false;
      view.current = undefined;
      created.destroy();
    };
  }, [createView, url, variant]);

  const toggle = () => {
    view.current?.playPause().catch(() => setPlaying(false));
  };

  return (
    <article className={`blueprint-waveform blueprint-waveform--${variant}${failed ? " is-failed" : ""}`}>
      <header className="blueprint-waveform-head">
        <span className="blueprint-waveform-kicker">{variant === "source" ? "SOURCE A" : "CANDIDATE B"}</span>
        <strong>{title}</strong>
      </header>
      <div className="blueprint-waveform-body">
        <button
          type="button"
          className="blueprint-waveform-play"
          aria-label={`${title}を再生`}
          aria-pressed={playing}
          disabled={url === undefined || failed}
          onClick={toggle}
        >
          {playing ? "Ⅱ" : "▶"}
        </button>
        {url === undefined ? <p className="blueprint-waveform-missing">抽出音声がありません</p> : <div className="blueprint-waveform-wave" ref={container} />}
      </div>
      <p className="blueprint-waveform-subtitle">{failed ? "抽出音声を読み込めませんでした" : subtitle}</p>
    </article>
  );
}
