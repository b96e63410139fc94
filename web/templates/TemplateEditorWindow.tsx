import { useEffect, useState } from "react";
import { loadAccounts, resolveDefaultRoot } from "../shell/commands";
import { errorMessageOf } from "../shell/errors";
import { LazyTeacherVideoEditor, type EditorAccount } from "./LazyTeacherVideoEditor";
import "./TemplateEditorWindow.css";

interface AccountRecord extends EditorAccount {
  status?: string;
}

interface AccountsProbe {
  root: string;
  accounts: AccountRecord[];
}

export interface TemplateEditorState {
  root: string;
  account: EditorAccount;
}

type Gate = { kind: "preparing" } | { kind: "failed"; message: string } | { kind: "ready"; state: TemplateEditorState };

/**
 * The window's account: the query's `account` among the active accounts of the query's root (the
 * default root when the query has none), with the canonical root the account loading returns.
 */
export async function resolveEditorState(search: string): Promise<TemplateEditorState> {
  const query = new URLSearchParams(search);
  const slug = query.get("account") ?? "";
  const root = query.get("root") || (await resolveDefaultRoot());
  const probe = await loadAccounts<AccountsProbe>(root);
  const account = probe.accounts.find((candidate) => candidate.slug === slug && candidate.status === "active");
  if (!account) throw new Error("編集するアカウントが見つかりません。");
  return { root: probe.root, account };
}

export function TemplateEditorWindow({ initialState }: { initialState?: TemplateEditorState } = {}) {
  const [gate, setGate] = useState<Gate>(initialState ? { kind: "ready", state: initialState } : { kind: "preparing" });
  useEffect(() => {
    if (initialState) return;
    let current = true;
    resolveEditorState(window.location.search).then(
      (state) => current && setGate({ kind: "ready", state }),
      (error: unknown) => current && setGate({ kind: "failed", message: errorMessageOf(error, "テンプレートを開けませんでした。") }),
    );
    return () => {
      current = false;
    };
  }, [initialState]);

  return (
    <main data-window="template-editor" className="template-editor-window">
      {gate.kind === "ready" ? (
        <LazyTeacherVideoEditor root={gate.state.root} account={gate.state.account} />
      ) : (
        <section className="template-editor-gate" role={gate.kind === "failed" ? "alert" : "status"}>
          <h1>{gate.kind === "failed" ? "テンプレートを開けません" : "テンプレートを準備しています"}</h1>
          {gate.kind === "failed" && <p>{gate.message}</p>}
        </section>
      )}
    </main>
  );
}
