// The Meta and Threads connection state of the profiles view. Answers and error texts belong to the
// account they were asked for: a change of account clears them and drops answers still on their
// way. The typed inputs (app id, app secret, token) stay in component state only, are never
// written to storage, and the secret and the token are emptied once the tool accepted them.
import { useEffect, useRef, useState } from "react";
import { connectMeta, connectThreads, saveMetaAppCredentials, saveThreadsToken, verifyMetaConnection } from "../shell/commands";
import { errorMessageOf } from "../shell/errors";

export const PROFILES_FALLBACK = "処理に失敗しました。";

export interface VerificationAnswer {
  ok?: unknown;
  pageName?: unknown;
  igUsername?: unknown;
  problems?: unknown;
}

/** A tool's answer with a `status`, or the failure of the command in the same shape. */
export interface StatusAnswer {
  status?: unknown;
  message?: unknown;
  [member: string]: unknown;
}

function asRecord<T extends object>(value: unknown): T {
  return (typeof value === "object" && value !== null ? value : {}) as T;
}

function failure(error: unknown): StatusAnswer {
  return { status: "error", message: errorMessageOf(error, PROFILES_FALLBACK) };
}

export function stringMember(answer: StatusAnswer, member: string): string | undefined {
  const value = answer[member];
  return typeof value === "string" ? value : undefined;
}

/** The slug that answers belong to; an answer for another slug is dropped. */
function useCurrentSlug(slug: string) {
  const current = useRef(slug);
  current.current = slug;
  return current;
}

export function useMetaConnection(root: string, slug: string) {
  const currentSlug = useCurrentSlug(slug);
  const [verification, setVerification] = useState<{ answer?: VerificationAnswer; error?: string }>({});
  const [verifying, setVerifying] = useState(false);
  const [answer, setAnswer] = useState<StatusAnswer | undefined>(undefined);
  const [connecting, setConnecting] = useState(false);
  const [appId, setAppId] = useState("");
  const [appSecret, setAppSecret] = useState("");
  const [savingApp, setSavingApp] = useState(false);
  const [appError, setAppError] = useState<string | undefined>(undefined);
  // Read by the handlers that may run before React has rendered the last flag change.
  const busy = useRef({ connecting: false, verifying: false, savingApp: false });

  useEffect(() => {
    setVerification({});
    setAnswer(undefined);
    setAppError(undefined);
  }, [slug]);

  async function runVerification(asked: string) {
    busy.current.verifying = true;
    setVerifying(true);
    setVerification({});
    try {
      const result = asRecord<VerificationAnswer>(await verifyMetaConnection(root, asked));
      if (currentSlug.current === asked) setVerification({ answer: result });
    } catch (error) {
      if (currentSlug.current === asked) setVerification({ error: errorMessageOf(error, PROFILES_FALLBACK) });
    } finally {
      busy.current.verifying = false;
      setVerifying(false);
    }
  }

  async function connect(pageId?: string) {
    if (busy.current.connecting || busy.current.verifying) return;
    const asked = slug;
    busy.current.connecting = true;
    setConnecting(true);
    // A page choice keeps the list on screen while the chosen page is connected.
    if (pageId === undefined) setAnswer(undefined);
    let result: StatusAnswer;
    try {
      result = asRecord<StatusAnswer>(await connectMeta(root, asked, pageId));
    } catch (error) {
      result = failure(error);
    }
    busy.current.connecting = false;
    setConnecting(false);
    if (currentSlug.current !== asked) return;
    setAnswer(result);
    if (result.status === "connected") await runVerification(asked);
  }

  async function verify() {
    if (busy.current.connecting || busy.current.verifying) return;
    await runVerification(slug);
  }

  async function saveApp() {
    const id = appId.trim();
    const secret = appSecret.trim();
    if (busy.current.savingApp || busy.current.connecting || id === "" || secret === "") return;
    busy.current.savingApp = true;
    setSavingApp(true);
    setAppError(undefined);
    let saved = false;
    try {
      const result = asRecord<StatusAnswer>(await saveMetaAppCredentials(root, id, secret));
      if (result.status === "app_saved") {
        saved = true;
        setAppSecret("");
      } else {
        setAppError(stringMember(result, "message") || "保存に失敗しました。IDとsecretを確認してください。");
      }
    } catch (error) {
      setAppError(errorMessageOf(error, PROFILES_FALLBACK));
    } finally {
      busy.current.savingApp = false;
      setSavingApp(false);
    }
    if (saved) await connect();
  }

  return {
    verification,
    verifying,
    answer,
    connecting,
    appId,
    setAppId,
    appSecret,
    setAppSecret,
    savingApp,
    appError,
    connect,
    verify,
    saveApp,
  };
}

export type MetaConnection = ReturnType<typeof useMetaConnection>;

export function useThreadsConnection(root: string, slug: string, metaConnecting: boolean) {
  const currentSlug = useCurrentSlug(slug);
  const [answer, setAnswer] = useState<StatusAnswer | undefined>(undefined);
  const [busy, setBusy] = useState(false);
  const [token, setToken] = useState("");
  const [tokenError, setTokenError] = useState<string | undefined>(undefined);
  const running = useRef(false);

  useEffect(() => {
    setAnswer(undefined);
    setTokenError(undefined);
  }, [slug]);

  async function connect() {
    if (running.current || metaConnecting) return;
    const asked = slug;
    running.current = true;
    setBusy(true);
    setAnswer(undefined);
    setTokenError(undefined);
    let result: StatusAnswer;
    try {
      result = asRecord<StatusAnswer>(await connectThreads(root, asked));
    } catch (error) {
      result = failure(error);
    }
    running.current = false;
    setBusy(false);
    if (currentSlug.current === asked) setAnswer(result);
  }

  async function saveToken() {
    const trimmed = token.trim();
    if (running.current || trimmed === "") return;
    const asked = slug;
    running.current = true;
    setBusy(true);
    setTokenError(undefined);
    try {
      const result = asRecord<StatusAnswer>(await saveThreadsToken(root, asked, trimmed));
      if (result.status !== "connected") {
        if (currentSlug.current === asked) setTokenError(stringMember(result, "message") ?? "トークンの保存に失敗しました。");
        return;
      }
      setToken("");
      if (currentSlug.current === asked) setAnswer(result);
    } catch (error) {
      if (currentSlug.current === asked) setTokenError(errorMessageOf(error, PROFILES_FALLBACK));
    } finally {
      running.current = false;
      setBusy(false);
    }
  }

  return { answer, busy, token, setToken, tokenError, connect, saveToken };
}

export type ThreadsConnection = ReturnType<typeof useThreadsConnection>;
