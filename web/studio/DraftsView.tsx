import { PostEditor } from "./PostEditor";
import { PostList } from "./PostList";
import type { EditingValue, ProjectSessionView, StudioPost } from "./types";
import { ViewHeading } from "./ViewHeading";

export interface DraftsViewProps {
  session: ProjectSessionView;
  posts: readonly StudioPost[];
  postsLoading: boolean;
  editing: EditingValue;
  readyPlatforms: readonly string[];
  onCreate: () => void;
  onEdit: (post: StudioPost) => void;
  onCancelEdit: () => void;
  onApprove: (post: StudioPost) => void;
  onError: (failure: unknown) => void;
  onSaved: () => Promise<void>;
}

export function DraftsView(props: DraftsViewProps) {
  const { session, posts, postsLoading, editing, readyPlatforms } = props;
  if (editing !== null) {
    return (
      <PostEditor
        projectId={session.projectId}
        post={editing === "new" ? undefined : editing}
        readyPlatforms={readyPlatforms}
        onCancel={props.onCancelEdit}
        onError={props.onError}
        onSaved={props.onSaved}
      />
    );
  }
  return (
    <section className="tolmira-drafts">
      <ViewHeading eyebrow="SHARED DRAFTS" title="下書き">
        <button type="button" onClick={props.onCreate}>
          ＋ 新しい下書き
        </button>
      </ViewHeading>
      {postsLoading ? (
        <div className="tolmira-empty">同期しています…</div>
      ) : (
        <PostList
          title=""
          emptyText="共有下書きはまだありません"
          posts={posts.filter((post) => post.status === "draft")}
          onEdit={props.onEdit}
          onApprove={props.onApprove}
        />
      )}
    </section>
  );
}
