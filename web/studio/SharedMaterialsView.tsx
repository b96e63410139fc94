import { useEffect, useState } from "react";
import { MarkedText } from "../shell/DataText";
import { isolatedFileText } from "../shell/textFromData";
import { downloadProjectMedia, pickMaterialSavePath } from "./commands";
import { fieldText, joinPresent } from "../shell/recordText";
import { formatMediaSize, studioErrorMessage } from "./format";
import { fetchProjectMedia } from "./projectService";
import "./SharedMaterialsView.css";
import type { SharedMediaItem } from "./types";
import { useLatestRequest } from "../shell/useLatestRequest";
import { ViewHeading } from "./ViewHeading";

export function mediaMark(contentType: string): string {
  if (contentType?.startsWith("image/")) return "IMG";
  if (contentType?.startsWith("video/")) return "MOV";
  return "DOC";
}

export function mediaOrigin(source: string): string {
  if (source === "company") return "会社提供";
  if (source === "student") return "学生追加";
  return "AI生成";
}

export function SharedMaterialsView({ projectId }: { projectId: string }) {
  const [media, setMedia] = useState<SharedMediaItem[]>([]);
  const [loading, setLoading] = useState(true);
  const [savingId, setSavingId] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const beginListLoad = useLatestRequest();
  const beginSave = useLatestRequest();

  useEffect(() => {
    const isLatest = beginListLoad();
    setLoading(true);
    fetchProjectMedia(projectId)
      .then((list) => {
        if (!isLatest()) return;
        setMedia(list);
        setError(null);
      })
      .catch((failure: unknown) => {
        if (isLatest()) setError(studioErrorMessage(failure));
      })
      .finally(() => {
        if (isLatest()) setLoading(false);
      });
  }, [projectId, beginListLoad]);

  // Every save button is off while a save runs; a section closed meanwhile shows nothing of it.
  const save = async (item: SharedMediaItem) => {
    const isLatest = beginSave();
    let path: string | null;
    try {
      path = await pickMaterialSavePath(item.fileName);
    } catch (failure) {
      if (isLatest()) setError(studioErrorMessage(failure));
      return;
    }
    if (!path || !isLatest()) return;
    setSavingId(item.id);
    setError(null);
    setNotice(null);
    try {
      await downloadProjectMedia(projectId, item.id, path);
      if (isLatest()) setNotice(`${isolatedFileText(item.fileName)}を保存しました`);
    } catch (failure) {
      if (isLatest()) setError(studioErrorMessage(failure));
    } finally {
      if (isLatest()) setSavingId(null);
    }
  };

  return (
    <section className="tolmira-materials-view">
      <ViewHeading eyebrow="SHARED MATERIALS" title="共有素材" lead="企業が利用を許可した素材を、この端末へ保存できます。" />
      {notice && (
        <div className="tolmira-materials__notice" role="status">
          {notice}
        </div>
      )}
      {error && (
        <div className="tolmira-studio__error" role="alert">
          {error}
        </div>
      )}
      {loading ? (
        <div className="tolmira-empty">素材を同期しています…</div>
      ) : media.length === 0 ? (
        <div className="tolmira-empty">企業から共有された素材はまだありません。</div>
      ) : (
        <ul className="tolmira-materials">
          {media.map((item) => (
            <li className="tolmira-materials__row" key={item.id}>
              <span className="tolmira-materials__mark" aria-hidden="true">
                {mediaMark(item.contentType)}
              </span>
              <span className="tolmira-materials__text">
                <strong className="tolmira-materials__name" title={isolatedFileText(item.fileName)}>
                  <MarkedText text={fieldText(item.fileName)} />
                </strong>
                <span className="tolmira-materials__info">{joinPresent([formatMediaSize(item.sizeBytes), mediaOrigin(item.source)], " · ")}</span>
              </span>
              <button type="button" className="tolmira-materials__save" disabled={savingId !== null} onClick={() => void save(item)}>
                {savingId === item.id ? "保存中…" : "この端末に保存"}
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
