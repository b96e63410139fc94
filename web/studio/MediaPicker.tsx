import { useEffect, useReducer, useRef, useState } from "react";
import { FileNameText } from "../shell/DataText";
import { isolatedFileText } from "../shell/textFromData";
import { pickMediaFile, uploadProjectMedia } from "./commands";
import { formatMediaSize, formatUploadSize, studioErrorMessage } from "./format";
import type { UploadedMedia } from "./types";
import { fileNameOf, idleUpload, uploadPercent, uploadReducer, type UploadState } from "./uploadSteps";

/**
 * The editor's one upload: picking a file, its progress and its outcome. An upload that ends after
 * the editor was left changes nothing and reports nothing: its bar and its failure belong to the
 * editor that started it.
 */
export function useMediaUpload(projectId: string, onAttached: (id: string) => void, onPickFailed: (failure: unknown) => void) {
  const [upload, dispatch] = useReducer(uploadReducer, idleUpload);
  const [lastUpload, setLastUpload] = useState<UploadedMedia | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const pick = async () => {
    let path: string | null;
    try {
      path = await pickMediaFile();
    } catch (failure) {
      onPickFailed(failure);
      return;
    }
    if (!path || !mounted.current) return;
    dispatch({ type: "started", fileName: fileNameOf(path) });
    try {
      const uploaded = await uploadProjectMedia(projectId, path, (progress) => {
        if (mounted.current) dispatch({ type: "progressed", ...progress });
      });
      if (!mounted.current) return;
      setLastUpload(uploaded);
      onAttached(uploaded.id);
      dispatch({ type: "finished" });
    } catch (failure) {
      if (mounted.current) dispatch({ type: "failed", message: studioErrorMessage(failure) });
    }
  };

  return { upload, lastUpload, uploading: upload.kind === "running", pick };
}

export interface MediaPickerProps {
  upload: UploadState;
  lastUpload: UploadedMedia | null;
  attached: boolean;
  onPick: () => void;
}

export function MediaPicker({ upload, lastUpload, attached, onPick }: MediaPickerProps) {
  const uploading = upload.kind === "running";
  const status = lastUpload ? (
    <>
      <FileNameText name={lastUpload.fileName} />（{formatUploadSize(lastUpload.sizeBytes)}）
    </>
  ) : attached ? (
    "保存済みの素材 1件"
  ) : (
    "テキスト投稿の場合は追加不要です"
  );
  return (
    <>
      <div className="tolmira-media-picker tolmira-split">
        <div className="tolmira-media-picker__text">
          <h2>画像・動画</h2>
          <p className="tolmira-media-picker__status">{status}</p>
        </div>
        <button type="button" disabled={uploading} onClick={onPick}>
          {uploading ? "アップロード中…" : attached ? "素材を差し替える" : "素材を追加"}
        </button>
      </div>
      <UploadStatus upload={upload} />
    </>
  );
}

/** The file going up, its bytes sent of the total and a bar; or why it was refused. */
function UploadStatus({ upload }: { upload: UploadState }) {
  if (upload.kind === "idle") return null;
  if (upload.kind === "failed") {
    return (
      <p className="tolmira-upload tolmira-upload--failed" role="alert">
        <FileNameText name={upload.fileName} />: {upload.message}
      </p>
    );
  }
  const percent = uploadPercent(upload);
  return (
    <div className="tolmira-upload" role="status" aria-label={`${isolatedFileText(upload.fileName)}をアップロード中`}>
      <p className="tolmira-upload__line">
        <span className="tolmira-upload__name">
          <FileNameText name={upload.fileName} />
        </span>
        <span className="tolmira-upload__bytes">
          {upload.totalBytes === null ? "送信の準備をしています…" : `${formatMediaSize(upload.sentBytes)} / ${formatMediaSize(upload.totalBytes)}（${percent ?? 0}%）`}
        </span>
      </p>
      <div className="tolmira-upload__bar" role="progressbar" aria-label="送信済み" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent ?? undefined}>
        <span style={{ width: `${percent ?? 0}%` }} />
      </div>
    </div>
  );
}
