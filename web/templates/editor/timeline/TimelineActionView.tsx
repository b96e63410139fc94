import type { TimelineAction } from "@xzdarcy/timeline-engine";
import { effectiveInvariance, type BlueprintItem } from "../../blueprint";
import { invarianceBadge, type InvarianceBadge } from "./invariance";

function LockIcon({ icon }: { icon: InvarianceBadge["icon"] }) {
  return (
    <svg className="blueprint-lock" viewBox="0 0 10 12" width="8" height="10" aria-hidden="true">
      <path d="M2.5 5V3.5a2.5 2.5 0 0 1 5 0V5" fill="none" stroke="currentColor" strokeWidth="1.4" />
      <rect x="1" y="5" width="8" height="6.5" rx="1.2" fill={icon === "lock-closed" ? "currentColor" : "none"} stroke="currentColor" strokeWidth="1.2" />
      {icon === "lock-half" && <rect x="1" y="8.25" width="8" height="3.25" rx="1" fill="currentColor" />}
    </svg>
  );
}

/** One item's block: its label, "全尺" for a full-video item, and the invariance badge. */
export function TimelineActionView({ action, item }: { action: TimelineAction; item: BlueprintItem | undefined }) {
  const badge = item === undefined ? undefined : invarianceBadge(effectiveInvariance(item));
  const fullVideo = item?.durationMode === "full-video";
  const classes = ["blueprint-action", `blueprint-action--${action.effectId}`];
  if (badge) classes.push("has-invariance");
  if (fullVideo) classes.push("is-full-video");
  if (action.selected) classes.push("is-selected");
  return (
    <div className={classes.join(" ")} data-start-ms={Math.round(action.start * 1000)} data-end-ms={Math.round(action.end * 1000)} title={item?.label}>
      <span className="blueprint-action-label">{item?.label ?? action.id}</span>
      {fullVideo && <span className="blueprint-action-full">全尺</span>}
      {badge && (
        <span className={`blueprint-invariance-badge is-${badge.level}`} aria-label={badge.label} title={badge.label}>
          <LockIcon icon={badge.icon} />
          <span aria-hidden="true">{badge.visibleCount}</span>
        </span>
      )}
    </div>
  );
}
