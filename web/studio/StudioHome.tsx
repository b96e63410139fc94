import { fieldText } from "../shell/recordText";
import { DataText } from "../shell/DataText";
import { boundedText, isolatedText } from "../shell/textFromData";
import { formatDateTime } from "./format";
import "./StudioHome.css";
import type { PostCounts } from "./postRules";
import type { ProjectSessionView } from "./types";

export interface StudioHomeProps {
  session: ProjectSessionView;
  counts: PostCounts;
  onCreate: () => void;
}

export function StudioHome({ session, counts, onCreate }: StudioHomeProps) {
  const project = session.project ?? {};
  const projectName = project.name || session.projectId;
  const cells = [
    { label: "共有下書き", value: String(counts.drafts), note: "プロジェクト内で同期" },
    { label: "予約投稿", value: String(counts.booked), note: "30分単位" },
    { label: "公開済み", value: String(counts.published), note: "中央サーバーから配信" },
    { label: "分析", value: counts.published > 0 ? "集計中" : "—", note: "接続前投稿も対象" },
  ];
  return (
    <section className="tolmira-studio__home">
      <p className="tolmira-studio__eyebrow">ACTIVE PROJECT</p>
      <h1 className="tolmira-studio__title" title={isolatedText(boundedText(projectName))}>
        <DataText text={projectName} />
      </h1>
      {project.description && (
        <p className="tolmira-studio__description">
          <DataText text={project.description} whole />
        </p>
      )}
      <p className="tolmira-studio__period">
        <span className="tolmira-studio__period-label">運用期間</span>
        <span className="tolmira-studio__period-times">
          {fieldText(formatDateTime(project.starts_at))} — {fieldText(formatDateTime(project.ends_at))}
        </span>
      </p>
      <div className="tolmira-studio__start tolmira-split">
        <div className="tolmira-studio__device">
          <p className="tolmira-studio__start-label">参加端末</p>
          <h2 className="tolmira-studio__device-name">
            <DataText text={fieldText(session.device?.anonymousLabel)} />
          </h2>
          <p className="tolmira-studio__start-note">企業の認証情報はこの端末へ保存されません。</p>
        </div>
        <button type="button" className="tolmira-studio__start-button" onClick={onCreate}>
          最初の下書きを作成
        </button>
      </div>
      <dl className="tolmira-studio__status tolmira-cells">
        {cells.map((cell) => (
          <div className="tolmira-studio__status-cell tolmira-cells__cell" key={cell.label}>
            <dt className="tolmira-studio__status-label">{cell.label}</dt>
            <dd className="tolmira-studio__status-value">{cell.value}</dd>
            <dd className="tolmira-studio__status-note">{cell.note}</dd>
          </div>
        ))}
      </dl>
    </section>
  );
}
