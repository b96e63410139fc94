import type { BlueprintTimedPoint } from "../../blueprint";
import { timelineX } from "./scale";
import { formatTimecode } from "../../../shell/timecode";
import { activeTimedPoint, popoverCentre, railContentWidth } from "./timedPoints";

export interface TimelineScroll {
  scrollLeft: number;
  clientWidth: number;
  scrollWidth: number;
}

export interface PointRailProps {
  points: readonly BlueprintTimedPoint[];
  currentTimeMs: number;
  scaleCount: number;
  scroll: TimelineScroll;
  onSeek(ms: number): void;
}

/** The analysed points under the tracks, scrolled with them, and the popover of the current one. */
export function PointRail({ points, currentTimeMs, scaleCount, scroll, onSeek }: PointRailProps) {
  const active = activeTimedPoint(points, currentTimeMs);
  const width = railContentWidth(scroll.scrollWidth, scaleCount);
  const centre = popoverCentre(active?.atMs, scroll.scrollLeft, scroll.clientWidth);
  return (
    <div className="blueprint-marker-rail">
      <span className="blueprint-marker-rail-label">POINT</span>
      <div className="blueprint-marker-rail-window">
        <div className="blueprint-marker-rail-content" style={{ width, transform: `translateX(${-scroll.scrollLeft}px)` }}>
          <span className="blueprint-marker-line" aria-hidden="true" />
          {points.map((point) => (
            <button
              key={point.id}
              type="button"
              className={`blueprint-marker${point.id === active?.id ? " is-active" : ""}`}
              style={{ left: timelineX(point.atMs) }}
              aria-label={`${formatTimecode(point.atMs)} ${point.title}`}
              onClick={() => onSeek(point.atMs)}
            >
              !
            </button>
          ))}
          <span className="blueprint-marker-playhead" style={{ left: timelineX(currentTimeMs) }} aria-hidden="true" />
        </div>
        {active && (
          <div className="blueprint-point-popover" style={{ left: centre }}>
            <p className="blueprint-point-popover-time">{formatTimecode(active.atMs)} / 前後5秒</p>
            <h3>{active.title}</h3>
            <ul>
              {active.details.map((detail, index) => (
                <li key={index}>{detail}</li>
              ))}
            </ul>
          </div>
        )}
      </div>
    </div>
  );
}
