import { type FormEvent, useState } from "react";
import { DiscardDialog } from "./DiscardDialog";
import { platformLabel } from "./format";
import { MediaPicker, useMediaUpload } from "./MediaPicker";
import "./PostEditor.css";
import { buildPostInput, checkBeforeSave, editorHasChanges, initialEditorFields, platformChoices, togglePlatform } from "./postRules";
import { savePost } from "./projectService";
import type { StudioPost } from "./types";
import { ViewHeading } from "./ViewHeading";

export interface PostEditorProps {
  projectId: string;
  post?: StudioPost | undefined;
  readyPlatforms: readonly string[];
  onCancel: () => void;
  onError: (failure: unknown) => void;
  onSaved: () => Promise<void>;
}

export function PostEditor({ projectId, post, readyPlatforms, onCancel, onError, onSaved }: PostEditorProps) {
  const [initial] = useState(() => initialEditorFields(post, readyPlatforms));
  const [title, setTitle] = useState(initial.title);
  const [caption, setCaption] = useState(initial.caption);
  const [selected, setSelected] = useState(initial.selected);
  const [overrides, setOverrides] = useState(initial.overrides);
  const [mediaIds, setMediaIds] = useState(initial.mediaIds);
  const [saving, setSaving] = useState(false);
  const [askingToLeave, setAskingToLeave] = useState(false);
  const { upload, lastUpload, uploading, pick } = useMediaUpload(projectId, (id) => setMediaIds([id]), onError);

  const fields = { title, caption, selected, overrides, mediaIds };
  const leave = () => {
    if (editorHasChanges(initial, fields, lastUpload !== null || uploading)) setAskingToLeave(true);
    else onCancel();
  };

  const choices = platformChoices(readyPlatforms, selected, mediaIds.length > 0);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const problem = checkBeforeSave({ selected, mediaIds });
    if (problem) {
      onError(problem);
      return;
    }
    setSaving(true);
    try {
      await savePost(projectId, post?.id, buildPostInput({ title, caption, selected, overrides, mediaIds }));
      await onSaved();
    } catch (failure) {
      onError(failure);
    } finally {
      setSaving(false);
    }
  };

  return (
    <form className="tolmira-editor" onSubmit={(event) => void submit(event)}>
      <ViewHeading eyebrow="POST EDITOR" title={post ? "下書きを編集" : "新しい下書き"}>
        <button type="button" className="is-quiet" onClick={leave}>
          一覧へ戻る
        </button>
      </ViewHeading>

      <label className="tolmira-editor__field">
        <span>管理用タイトル</span>
        <input type="text" value={title} maxLength={200} placeholder="例：イベント初日のご案内" onChange={(event) => setTitle(event.target.value)} />
      </label>

      <label className="tolmira-editor__field">
        <span>共通の投稿本文</span>
        <textarea
          value={caption}
          rows={8}
          maxLength={10_000}
          required
          placeholder="Facebook・Instagram・Threadsで共通する本文を入力"
          onChange={(event) => setCaption(event.target.value)}
        />
      </label>

      <fieldset className="tolmira-editor__platforms">
        <legend>投稿先</legend>
        <div className="tolmira-platforms tolmira-cells tolmira-cells--stack-820">
          {choices.map((choice) => (
            <label className={`tolmira-platforms__option tolmira-cells__cell${choice.ready ? "" : " is-disabled"}`} key={choice.platform}>
              <input
                type="checkbox"
                checked={choice.selected}
                disabled={choice.disabled}
                onChange={() => setSelected((current) => togglePlatform(current, choice.platform))}
              />
              <span className="tolmira-platforms__text">
                <span className="tolmira-platforms__name">{platformLabel(choice.platform)}</span>
                <span className="tolmira-platforms__note">{choice.note}</span>
              </span>
            </label>
          ))}
        </div>
      </fieldset>

      <MediaPicker upload={upload} lastUpload={lastUpload} attached={mediaIds.length > 0} onPick={() => void pick()} />

      {selected.length > 0 && (
        <details className="tolmira-overrides">
          <summary>プラットフォーム別に本文を調整</summary>
          {selected.map((platform) => (
            <label className="tolmira-editor__field" key={platform}>
              <span>{platformLabel(platform)}</span>
              <textarea
                rows={4}
                value={overrides[platform] ?? ""}
                placeholder="未入力なら共通本文を使用"
                onChange={(event) => {
                  const text = event.target.value;
                  setOverrides((current) => ({ ...current, [platform]: text }));
                }}
              />
            </label>
          ))}
        </details>
      )}

      <div className="tolmira-editor__actions">
        <button type="button" className="is-quiet" onClick={leave}>
          キャンセル
        </button>
        <button type="submit" disabled={saving || uploading || caption.trim() === ""}>
          {saving ? "保存しています…" : post ? "変更を保存" : "共有下書きに保存"}
        </button>
      </div>
      {askingToLeave && (
        <DiscardDialog
          title="編集中の内容を破棄しますか？"
          text={uploading ? "一覧へ戻ると、入力した内容とアップロード中の素材は失われます。" : "一覧へ戻ると、入力した内容とアップロードした素材は失われます。"}
          keepLabel="編集を続ける"
          discardLabel="破棄して一覧へ戻る"
          onKeep={() => setAskingToLeave(false)}
          onDiscard={onCancel}
        />
      )}
    </form>
  );
}
