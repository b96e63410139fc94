import { useState } from "react";
import { DataText } from "../shell/DataText";
import { classFromField, fieldText, joinPresent, versionText } from "../shell/recordText";
import { formatDateTime, platformLabel, postStatusLabel } from "./format";
import "./PostList.css";
import type { StudioPost } from "./types";
import { ViewHeading } from "./ViewHeading";

export interface PostListProps {
  title: string;
  emptyText: string;
  posts: readonly StudioPost[];
  onEdit: (post: StudioPost) => void;
  onApprove: (post: StudioPost) => void;
  /** Only the scheduled section resends; without it failure rows carry no button. */
  onResend?: (post: StudioPost, platform: string) => Promise<void>;
}

export function PostList({ title, emptyText, posts, onEdit, onApprove, onResend }: PostListProps) {
  const [resending, setResending] = useState<string | null>(null);

  const resend = async (post: StudioPost, platform: string) => {
    if (!onResend) return;
    setResending(`${post.id}:${platform}`);
    try {
      await onResend(post, platform);
    } finally {
      setResending(null);
    }
  };

  return (
    <section className="tolmira-post-list">
      {title !== "" && <ViewHeading eyebrow="CENTRAL DELIVERY" title={title} />}
      {posts.length === 0 ? (
        <div className="tolmira-empty">{emptyText}</div>
      ) : (
        posts.map((post) => {
          const targets = Array.isArray(post.targets) ? post.targets : [];
          const mediaCount = Array.isArray(post.media_ids) ? post.media_ids.length : 0;
          return (
            <article className="tolmira-post-list__card" key={post.id}>
              <div className="tolmira-post-list__meta">
                <span className={`tolmira-post-list__status${classFromField("is-", post.status)}`}>{fieldText(postStatusLabel(post.status))}</span>
                <span className="tolmira-post-list__revision">{joinPresent([versionText(post.current_revision), formatDateTime(post.updated_at)], " · ")}</span>
              </div>
              {post.title && (
                <h2 className="tolmira-post-list__title">
                  <DataText text={post.title} />
                </h2>
              )}
              <p className="tolmira-post-list__body">
                <DataText text={post.common_caption} whole />
              </p>
              <div className="tolmira-post-list__targets">
                {targets.length > 0
                  ? targets.map((target) => (
                      <span className={`tolmira-post-list__chip${classFromField("is-", target.status)}`} key={target.platform}>
                        {joinPresent([platformLabel(target.platform), postStatusLabel(target.status)], " · ")}
                      </span>
                    ))
                  : (Array.isArray(post.platforms) ? post.platforms : []).map((platform) => (
                      <span className="tolmira-post-list__chip" key={platform}>
                        {platformLabel(platform)}
                      </span>
                    ))}
                {mediaCount > 0 && <span className="tolmira-post-list__chip">素材 {mediaCount}件</span>}
              </div>
              {targets
                .filter((target) => target.status === "failed")
                .map((target) => {
                  const marker = `${post.id}:${target.platform}`;
                  return (
                    <div className="tolmira-post-list__failure" key={target.platform}>
                      <span>
                        {platformLabel(target.platform)}: <DataText text={target.lastErrorMessage || "配信に失敗しました"} whole />
                      </span>
                      {onResend && (
                        <button type="button" disabled={resending !== null} onClick={() => void resend(post, target.platform)}>
                          {resending === marker ? "再送中…" : "この投稿先だけ再送"}
                        </button>
                      )}
                    </div>
                  );
                })}
              {post.scheduled_at_utc && (
                <p className="tolmira-post-list__time">
                  投稿時刻 <strong>{formatDateTime(post.scheduled_at_utc)}</strong>
                </p>
              )}
              {post.status === "draft" && (
                <div className="tolmira-post-list__actions">
                  <button type="button" className="is-quiet" onClick={() => onEdit(post)}>
                    編集
                  </button>
                  <button type="button" onClick={() => onApprove(post)}>
                    内容を確認して投稿
                  </button>
                </div>
              )}
            </article>
          );
        })
      )}
    </section>
  );
}
