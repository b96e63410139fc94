// A playback position control over a plan: 0 to its duration in 50 ms steps.
export function PlanPositionSlider({ durationMs, timeMs, label, onSeek }: { durationMs: number; timeMs: number; label: string; onSeek: (timeMs: number) => void }) {
  return (
    <input
      type="range"
      className="script-position-slider"
      min={0}
      max={durationMs}
      step={50}
      value={Math.round(timeMs)}
      aria-label={label}
      onChange={(event) => onSeek(Number(event.target.value))}
    />
  );
}
