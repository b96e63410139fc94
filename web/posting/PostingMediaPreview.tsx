import "./PostingMediaPreview.css";
import { useEffect, useState } from "react";
import { convertFileSrc } from "../shell/bridge";
import { resolvePostingPreview } from "../shell/commands";

export interface PostingMediaPreviewProps {
  root: string;
  postId: string;
  /** The post's `media`: a root-relative path, or a "cloud:" reference of the posting tools. */
  media: string;
}

const CLOUD_PREFIX = "cloud:";
const IMAGE_EXTENSIONS = new Set(["jpg", "jpeg", "png", "webp"]);

type Source = { state: "resolving" } | { state: "missing" } | { state: "ready"; path: string };

function extensionOf(path: string): string {
  const dot = path.lastIndexOf(".");
  return dot < 0 ? "" : path.slice(dot + 1).toLowerCase();
}

function initialSource(root: string, media: string): Source {
  return media.startsWith(CLOUD_PREFIX) ? { state: "resolving" } : { state: "ready", path: `${root}/${media}` };
}

/**
 * The media of one planned post. A cloud reference is looked up once in the local schedule; the
 * caller remounts the preview (by key) when the post or its media changes, so nothing is retried.
 */
export function PostingMediaPreview({ root, postId, media }: PostingMediaPreviewProps) {
  const [source, setSource] = useState<Source>(() => initialSource(root, media));

  useEffect(() => {
    if (!media.startsWith(CLOUD_PREFIX)) return;
    let current = true;
    resolvePostingPreview(root, postId, media).then(
      (path) => current && setSource(typeof path === "string" && path !== "" ? { state: "ready", path } : { state: "missing" }),
      () => current && setSource({ state: "missing" }),
    );
    return () => {
      current = false;
    };
  }, [root, postId, media]);

  if (media === "") return null;
  if (source.state === "resolving") {
    return <p className="posting-media-preview__status">Cloud素材のプレビューを準備しています…</p>;
  }
  if (source.state === "missing") {
    return (
      <p className="posting-media-preview__missing">
        プレビュー素材を確認できません。ローカル正本またはCloudメディアを確認してください: <code>{media}</code>
      </p>
    );
  }
  const missing = () => setSource({ state: "missing" });
  const extension = extensionOf(source.path);
  if (extension === "txt") {
    return <p className="posting-media-preview__text">文章投稿です。投稿本文は上のキャプション欄で確認できます。</p>;
  }
  if (IMAGE_EXTENSIONS.has(extension)) {
    return <img className="posting-media-preview__image" src={convertFileSrc(source.path)} alt="投稿予定の画像" onError={missing} />;
  }
  return <video className="posting-media-preview__video" src={convertFileSrc(source.path)} controls preload="metadata" onError={missing} />;
}
