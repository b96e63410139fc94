import { useEffect, useRef, useState } from "react";
import { DataText, FileNameText } from "../shell/DataText";
import { isolatedFileText } from "../shell/textFromData";
import { useModalLayer } from "../shell/modalLayer";
// The time field and the action row are the editor's.
import "./PostEditor.css";
import "./ApprovalDialog.css";
import { nextHalfHourSlot, platformLabel, studioErrorMessage } from "./format";
import { type ApprovalMode, CONFIRMATION_STATEMENTS, buildApproval, platformTexts } from "./postRules";
import { approvePost, fetchMediaBytes, fetchProjectMedia } from "./projectService";
import type { PostConfirmations, SharedMediaItem, StudioPost } from "./types";

export interface ApprovalDialogProps {
  post: StudioPost;
  projectId: string;
  onClose: () => void;
  onApproved: () => Promise<void>;
}

const NOTHING_CHECKED: PostConfirmations = {
  targetsAndContent: false,
  rightsAndConsent: false,
  privacyAndConfidentiality: false,
  prohibitedExpressions: false,
};

export function ApprovalDialog({ post, projectId, onClose, onApproved }: ApprovalDialogProps) {
  const [mode, setMode] = useState<ApprovalMode>("now");
  const [time, setTime] = useState(() => nextHalfHourSlot());
  const [checks, setChecks] = useState<PostConfirmations>(NOTHING_CHECKED);
  const [submitting, setSubmitting] = useState(false);
  // Shown inside the panel: the banner behind the backdrop cannot be read while the dialog is open.
  const [error, setError] = useState<string | null>(null);
  const layer = useRef<HTMLDivElement>(null);
  const panel = useRef<HTMLElement>(null);

  // Keyboard users land inside the dialog rather than on the page behind the backdrop.
  useModalLayer({ layer, dialog: panel, initialFocus: panel, inertBehind: false, onEscape: onClose });

  const approve = async () => {
    setSubmitting(true);
    setError(null);
    try {
      await approvePost(projectId, post.id, buildApproval(mode, time));
      await onApproved();
    } catch (failure) {
      setError(studioErrorMessage(failure));
    } finally {
      setSubmitting(false);
    }
  };

  const allChecked = CONFIRMATION_STATEMENTS.every(([key]) => checks[key]);
  const approveText = submitting ? "中央サーバーへ登録中…" : mode === "now" ? "承認して投稿" : "承認して予約";

  return (
    <div
      className="tolmira-dialog"
      ref={layer}
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <section ref={panel} className="tolmira-dialog__panel" role="dialog" aria-modal="true" aria-labelledby="approval-title" tabIndex={-1}>
        <p className="tolmira-studio__eyebrow">FINAL CHECK</p>
        <h2 id="approval-title">投稿前の最終確認</h2>
        {post.title && (
          <p className="tolmira-dialog__post">
            <DataText text={post.title} />
          </p>
        )}
        <PostReview post={post} projectId={projectId} />

        <div className="tolmira-dialog__mode" role="radiogroup" aria-label="投稿方法">
          <label>
            <input
              type="radio"
              name="approval-mode"
              checked={mode === "now"}
              onChange={() => {
                setMode("now");
                setError(null);
              }}
            />
            <span>今すぐ投稿</span>
          </label>
          <label>
            <input
              type="radio"
              name="approval-mode"
              checked={mode === "scheduled"}
              onChange={() => {
                setMode("scheduled");
                setError(null);
              }}
            />
            <span>日時を予約</span>
          </label>
        </div>

        {mode === "scheduled" && (
          <label className="tolmira-dialog__time">
            <span>投稿時刻（00分・30分）</span>
            <input
              type="datetime-local"
              step={1800}
              value={time}
              onChange={(event) => {
                setTime(event.target.value);
                setError(null);
              }}
            />
          </label>
        )}

        <div className="tolmira-dialog__checks">
          {CONFIRMATION_STATEMENTS.map(([key, statement]) => (
            <label key={key}>
              <input
                type="checkbox"
                checked={checks[key]}
                onChange={(event) => {
                  const checked = event.target.checked;
                  setChecks((current) => ({ ...current, [key]: checked }));
                }}
              />
              <span>{statement}</span>
            </label>
          ))}
        </div>

        {error && (
          <div className="tolmira-studio__error tolmira-dialog__error" role="alert">
            {error}
          </div>
        )}

        <div className="tolmira-editor__actions tolmira-dialog__actions">
          <button type="button" className="is-quiet" onClick={onClose}>
            戻る
          </button>
          <button type="button" disabled={submitting || !allChecked} onClick={() => void approve()}>
            {approveText}
          </button>
        </div>
      </section>
    </div>
  );
}

/** What "投稿先と本文・素材を確認しました" confirms: the caption, each platform's text and the medium. */
function PostReview({ post, projectId }: { post: StudioPost; projectId: string }) {
  const targets = platformTexts(post);
  const mediaId = Array.isArray(post.media_ids) ? post.media_ids[0] : undefined;
  return (
    <div className="tolmira-dialog__review">
      <section>
        <h3>共通の投稿本文</h3>
        <p className="tolmira-dialog__caption">
          <DataText text={post.common_caption || "—"} whole />
        </p>
      </section>
      <section>
        <h3>投稿先</h3>
        {targets.length === 0 ? (
          <p className="tolmira-dialog__none">—</p>
        ) : (
          <ul className="tolmira-dialog__targets">
            {targets.map(({ platform, text }) => (
              <li key={platform}>
                <strong>{platformLabel(platform) || <DataText text={platform} />}</strong>
                <p>
                  <DataText text={text || "—"} whole />
                </p>
              </li>
            ))}
          </ul>
        )}
      </section>
      <section>
        <h3>画像・動画</h3>
        {mediaId === undefined ? <p className="tolmira-dialog__none">テキスト投稿（素材なし）</p> : <MediaPicture projectId={projectId} mediaId={mediaId} />}
      </section>
    </div>
  );
}

// The medium comes through the relay whole, so only one small enough to hold in the page is drawn;
// a larger one is named instead.
const PICTURE_LIMIT_BYTES = 64 * 1024 * 1024;

type Picture = { kind: "loading" } | { kind: "shown"; url: string; item: SharedMediaItem } | { kind: "named"; item: SharedMediaItem | null };

function MediaPicture({ projectId, mediaId }: { projectId: string; mediaId: string }) {
  const [picture, setPicture] = useState<Picture>({ kind: "loading" });
  useEffect(() => {
    let live = true;
    let url: string | null = null;
    void (async () => {
      let item: SharedMediaItem | null = null;
      try {
        item = (await fetchProjectMedia(projectId)).find((entry) => entry.id === mediaId) ?? null;
        const drawable = item && /^(image|video)\//.test(item.contentType ?? "") && item.sizeBytes <= PICTURE_LIMIT_BYTES;
        if (!item || !drawable) {
          if (live) setPicture({ kind: "named", item });
          return;
        }
        const bytes = await fetchMediaBytes(projectId, mediaId);
        if (!live) return;
        url = URL.createObjectURL(new Blob([bytes], { type: item.contentType }));
        setPicture({ kind: "shown", url, item });
      } catch {
        if (live) setPicture({ kind: "named", item });
      }
    })();
    return () => {
      live = false;
      if (url) URL.revokeObjectURL(url);
    };
  }, [projectId, mediaId]);

  // The loading box holds the picture's place, so the statements below do not move when it comes.
  if (picture.kind === "loading") return <p className="tolmira-dialog__none tolmira-dialog__picture-slot">素材を読み込んでいます…</p>;
  if (picture.kind === "named") {
    return (
      <p className="tolmira-dialog__none">
        {picture.item ? (
          <>
            <FileNameText name={picture.item.fileName} />
            （プレビューなし）
          </>
        ) : (
          "保存済みの素材 1件"
        )}
      </p>
    );
  }
  const { url, item } = picture;
  return (
    <figure className="tolmira-dialog__media">
      {item.contentType.startsWith("video/") ? (
        <video src={url} muted playsInline preload="auto" aria-label={isolatedFileText(item.fileName)} />
      ) : (
        <img src={url} alt={isolatedFileText(item.fileName)} />
      )}
      <figcaption>
        <FileNameText name={item.fileName} />
      </figcaption>
    </figure>
  );
}
