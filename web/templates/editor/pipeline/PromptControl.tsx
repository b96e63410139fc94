// The system prompt and connector capabilities of one AI stage, kept on the orchestrator per
// template version as a list of revisions. Saving makes a new revision; nothing is stored locally.
import { useCallback, useEffect, useId, useState } from "react";
import { errorObjectMessageOf } from "../../../shell/errors";
import { fetchTemplatePrompts, saveTemplatePrompt, type PromptRevision } from "../../../shell/orchestrator";
import { connectorCapabilities, connectorListOf, toggleConnector } from "./connectorCapabilities";

export interface StoredPromptRevision extends PromptRevision {
  source?: string;
  createdAt?: string;
}

export interface PromptControlProps {
  templateVersionId: string | undefined;
  stageId: string;
  nodeLabel: string;
  nodeDetail: string;
}

/** The stage's current revision: the first of the list for that stage. */
export function currentRevision(revisions: readonly StoredPromptRevision[], stageId: string): StoredPromptRevision | undefined {
  return revisions.find((revision) => revision.stageId === stageId);
}

/** The list after a save: the new revision in front, the stage's older entries gone. */
export function withSavedRevision(revisions: readonly StoredPromptRevision[], saved: StoredPromptRevision): StoredPromptRevision[] {
  return [saved, ...revisions.filter((revision) => revision.stageId !== saved.stageId)];
}

export function PromptControl({ templateVersionId, stageId, nodeLabel, nodeDetail }: PromptControlProps) {
  const [revisions, setRevisions] = useState<StoredPromptRevision[]>([]);
  const [draftPrompt, setDraftPrompt] = useState("");
  const [draftConnectors, setDraftConnectors] = useState<string[]>([]);
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState("");
  const promptId = useId();

  const adopt = useCallback(
    (list: StoredPromptRevision[]) => {
      const current = currentRevision(list, stageId);
      setRevisions(list);
      setDraftPrompt(typeof current?.systemPrompt === "string" ? current.systemPrompt : "");
      setDraftConnectors(connectorListOf(current?.mcpConnectors));
      setMessage("");
    },
    [stageId],
  );

  useEffect(() => {
    if (!templateVersionId) {
      adopt([]);
      return;
    }
    let current = true;
    fetchTemplatePrompts(templateVersionId).then(
      (list) => current && adopt(list),
      (failure: unknown) => current && setMessage(errorObjectMessageOf(failure, "プロンプトを読み込めませんでした。")),
    );
    return () => {
      current = false;
    };
    // The stage is fixed for the control's lifetime (the drawer makes a new control per stage), so
    // only a new template version loads again.
  }, [templateVersionId, adopt]);

  const current = currentRevision(revisions, stageId);
  const canSave = Boolean(templateVersionId) && draftPrompt.trim() !== "" && !saving;

  const save = async () => {
    if (!templateVersionId || draftPrompt.trim() === "") return;
    setSaving(true);
    setMessage("");
    try {
      const answer = await saveTemplatePrompt({ templateVersionId, stageId, systemPrompt: draftPrompt, mcpConnectors: draftConnectors });
      const saved: StoredPromptRevision = {
        id: answer.id,
        revisionNumber: answer.revisionNumber,
        stageId,
        systemPrompt: draftPrompt,
        mcpConnectors: draftConnectors,
        source: "user",
        createdAt: new Date().toISOString(),
      };
      setRevisions((list) => withSavedRevision(list, saved));
      setMessage(`改訂 ${answer.revisionNumber ?? ""} を保存しました。`);
    } catch (failure) {
      setMessage(errorObjectMessageOf(failure, "プロンプトを保存できませんでした。"));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="pipeline-prompt-control">
      <section className="pipeline-drawer-section">
        <header className="pipeline-drawer-section-head">
          <h3>MCP接続機能</h3>
          <span className="pipeline-drawer-note">中央サーバーで利用</span>
        </header>
        <ul className="pipeline-connectors">
          {connectorCapabilities.map((capability) => (
            <li key={capability.id}>
              <label className="pipeline-connector">
                <input
                  type="checkbox"
                  checked={draftConnectors.includes(capability.id)}
                  onChange={(event) => {
                    const checked = event.currentTarget.checked;
                    setDraftConnectors((list) => toggleConnector(list, capability.id, checked));
                  }}
                />
                <span>
                  <strong>{capability.label}</strong>
                  <span>{capability.description}</span>
                </span>
              </label>
            </li>
          ))}
        </ul>
        <p className="pipeline-drawer-hint">接続機能だけを指定します。具体的なAIモデルは中央サーバーが選びます。</p>
      </section>
      <section className="pipeline-drawer-section">
        <header className="pipeline-drawer-section-head">
          <h3>プロンプト編集</h3>
          {current?.revisionNumber !== undefined && <span className="pipeline-revision-badge">revision {current.revisionNumber}</span>}
        </header>
        <p className="pipeline-drawer-text">{nodeLabel}でAIが守る判断基準と出力形式を編集します。</p>
        <div className="pipeline-field">
          <label htmlFor={promptId}>LLMへの指示</label>
          <textarea
            id={promptId}
            className="pipeline-prompt-text"
            rows={11}
            placeholder={nodeDetail}
            value={draftPrompt}
            onChange={(event) => setDraftPrompt(event.currentTarget.value)}
          />
        </div>
        {!templateVersionId && <p className="pipeline-drawer-hint">教師動画を中央APIへ登録すると編集できます。</p>}
        <footer className="pipeline-prompt-footer">
          <p className={`pipeline-prompt-message${message.includes("できません") ? " is-error" : ""}`} role={message.includes("できません") ? "alert" : "status"}>
            {message}
          </p>
          <button type="button" className="pipeline-button pipeline-button--primary" disabled={!canSave} onClick={() => void save()}>
            {saving ? "保存中…" : "新しい改訂として保存"}
          </button>
        </footer>
      </section>
    </div>
  );
}
