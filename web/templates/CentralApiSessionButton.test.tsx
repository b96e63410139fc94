import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../shell/testBridge";
import { CentralApiSessionButton } from "./CentralApiSessionButton";
import { expectModalKeyboard } from "../shell/testModalLayer";
import { answer, installOrchestrator } from "../shell/testOrchestrator";

let env: ReturnType<typeof installOrchestrator> | undefined;
afterEach(() => {
  cleanup();
  env?.remove();
  env = undefined;
  window.sessionStorage.clear();
  window.localStorage.clear();
});

/** A shell whose keychain holds `stored`; connecting asks the service, which accepts `accepted`. */
function withKeychain(stored: string | null, accepted = "good-token") {
  env = installOrchestrator();
  const keychain = { token: stored };
  env.commands.central_api_credential_status = () => keychain.token !== null;
  env.commands.central_api_connect = ({ token }) => {
    if (token !== accepted) return Promise.reject("central_api_credential_rejected: 401");
    keychain.token = token as string;
    return null;
  };
  env.commands.central_api_clear_credential = () => {
    keychain.token = null;
    return null;
  };
  env.routes["GET /v1/session"] = () => (keychain.token === null ? answer(401, { message: "unauthorized" }) : answer(200, {}));
  return { ...env, keychain };
}

const sessionButton = () => screen.getByRole("button", { name: /中央API/ });
const tokenField = () => screen.getByLabelText("APIトークン") as HTMLInputElement;
const connectButton = () => screen.getByRole("button", { name: /接続を確認|確認中…/ }) as HTMLButtonElement;

async function mounted(onChanged = vi.fn()) {
  render(<CentralApiSessionButton onChanged={onChanged} />);
  await waitFor(() => expect(sessionButton().textContent).not.toBe("中央API 確認中"));
  return onChanged;
}

describe("CentralApiSessionButton", () => {
  it("is disabled and names the missing setting when no orchestrator is configured", () => {
    env = installOrchestrator(false);
    render(<CentralApiSessionButton />);
    expect(sessionButton().textContent).toBe("中央API 未設定");
    expect((sessionButton() as HTMLButtonElement).disabled).toBe(true);
    expect(sessionButton().getAttribute("title")).toBe("中央API 未設定（VITE_TEMPLATE_API_URL が未設定です）");
    expect(env.trail()).toEqual([]);
  });

  it("reads the stored state on mount, disabled while it checks", async () => {
    withKeychain("stored");
    const status = deferred<boolean>();
    env!.commands.central_api_credential_status = () => status.promise;
    render(<CentralApiSessionButton />);
    expect(sessionButton().textContent).toBe("中央API 確認中");
    expect((sessionButton() as HTMLButtonElement).disabled).toBe(true);
    await act(async () => status.resolve(true));
    expect(sessionButton().textContent).toBe("中央API 接続済み");
    expect(sessionButton().getAttribute("title")).toBe("中央API 接続済み（中央生成基盤のセッション接続）");
  });

  it("connects a token: stores it through the shell, checks the session, clears the field and reports the change", async () => {
    const { calls, keychain } = withKeychain(null);
    const onChanged = await mounted();
    expect(sessionButton().textContent).toBe("中央API 接続");
    fireEvent.click(sessionButton());
    expect(screen.getByRole("dialog", { name: "中央生成基盤へ接続" })).toBeTruthy();
    expect(document.querySelector(".central-session-dialog__note")?.textContent).toBe(
      "管理者から共有されたトークンをシステムのキーリング（Secret Service）へ安全に保存し、すべてのウインドウと次回起動で共有します。",
    );
    expect(document.activeElement).toBe(tokenField());
    expect(tokenField().type).toBe("password");
    expect(tokenField().getAttribute("autocomplete")).toBe("off");
    expect(tokenField().placeholder).toBe("Bearerを除いたトークン");
    expect(screen.queryByRole("button", { name: "接続解除" })).toBeNull();
    expect(connectButton().disabled).toBe(true);
    fireEvent.change(tokenField(), { target: { value: "  good-token  " } });
    await act(async () => {
      fireEvent.click(connectButton());
    });
    expect(env!.trail()).toEqual(["central_api_credential_status", "central_api_connect", "GET /v1/session"]);
    expect(calls[1]!.args).toEqual({ token: "good-token" });
    expect(keychain.token).toBe("good-token");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(sessionButton().textContent).toBe("中央API 接続済み");
    expect(onChanged).toHaveBeenCalledTimes(1);
    // The token went to the shell only: nothing of it is kept in the page's storage.
    expect(JSON.stringify({ ...window.localStorage, ...window.sessionStorage })).not.toContain("good-token");
    fireEvent.click(sessionButton());
    expect(tokenField().value).toBe("");
    expect(tokenField().placeholder).toBe("接続済み（変更時のみ入力）");
  });

  it("shows the fallback for a refused token and stays not connected, keeping the typed token for another try", async () => {
    withKeychain(null);
    const onChanged = await mounted();
    fireEvent.click(sessionButton());
    fireEvent.change(tokenField(), { target: { value: "wrong" } });
    await act(async () => {
      fireEvent.submit(tokenField().form!);
    });
    expect(screen.getByRole("alert").textContent).toBe("中央APIへ接続できませんでした。");
    expect(tokenField().value).toBe("wrong");
    expect(onChanged).not.toHaveBeenCalled();
    expect(sessionButton().textContent).toBe("中央API 接続");
  });

  it("shows the service's message when the session check fails, and what the keychain then holds", async () => {
    const { routes } = withKeychain(null);
    routes["GET /v1/session"] = () => answer(503, { message: "メンテナンス中です" });
    await mounted();
    fireEvent.click(sessionButton());
    fireEvent.change(tokenField(), { target: { value: "good-token" } });
    await act(async () => {
      fireEvent.click(connectButton());
    });
    expect(screen.getByRole("alert").textContent).toBe("メンテナンス中です");
    expect(sessionButton().textContent).toBe("中央API 接続済み");
  });

  it("shows 確認中… and refuses a second submit while connecting", async () => {
    withKeychain(null);
    const connecting = deferred<null>();
    env!.commands.central_api_connect = () => connecting.promise;
    await mounted();
    fireEvent.click(sessionButton());
    fireEvent.change(tokenField(), { target: { value: "good-token" } });
    fireEvent.click(connectButton());
    expect(connectButton().textContent).toBe("確認中…");
    expect(connectButton().disabled).toBe(true);
    fireEvent.submit(tokenField().form!);
    await act(async () => connecting.resolve(null));
    expect(env!.trail().filter((step) => step === "central_api_connect")).toHaveLength(1);
  });

  it("disconnects", async () => {
    const { keychain } = withKeychain("stored");
    const onChanged = await mounted();
    fireEvent.click(sessionButton());
    // The shared quiet action, not a look of its own.
    expect(screen.getByRole("button", { name: "接続解除" }).className).toBe("secondary-action");
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "接続解除" }));
    });
    expect(keychain.token).toBeNull();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(sessionButton().textContent).toBe("中央API 接続");
    expect(onChanged).toHaveBeenCalledTimes(1);
  });

  it("shows a failed status read on the header and in the dialog until a connect succeeds", async () => {
    withKeychain(null);
    env!.commands.central_api_credential_status = () => Promise.reject("central_api_keychain_read_failed: 2");
    await mounted();
    expect(sessionButton().textContent).toBe("中央API 接続");
    // Seen without opening the dialog: the button's failed state and the line it is described by.
    expect(sessionButton().className).toContain("central-session--failed");
    const line = screen.getByRole("status");
    expect(line.textContent).toBe("中央APIへ接続できませんでした。");
    expect(line.getAttribute("title")).toBe("中央APIへ接続できませんでした。");
    expect(sessionButton().getAttribute("aria-describedby")).toBe(line.id);
    fireEvent.click(sessionButton());
    expect(screen.getByRole("alert").textContent).toBe("中央APIへ接続できませんでした。");
    // Closing the dialog does not make the failure go away.
    fireEvent.click(screen.getByRole("button", { name: "閉じる" }));
    expect(screen.getByRole("status").textContent).toBe("中央APIへ接続できませんでした。");
    fireEvent.click(sessionButton());
    expect(screen.getByRole("alert").textContent).toBe("中央APIへ接続できませんでした。");

    env!.commands.central_api_credential_status = () => true;
    fireEvent.change(tokenField(), { target: { value: "good-token" } });
    await act(async () => {
      fireEvent.click(connectButton());
    });
    expect(sessionButton().textContent).toBe("中央API 接続済み");
    expect(sessionButton().className).not.toContain("central-session--failed");
    expect(sessionButton().hasAttribute("aria-describedby")).toBe(false);
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("has no failure line after a status read that succeeds", async () => {
    withKeychain("stored");
    await mounted();
    expect(sessionButton().className).toBe("central-session central-session--connected");
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("closes on the close button, on Escape and on a press on the backdrop, but not on one inside the form", async () => {
    withKeychain(null);
    await mounted();
    fireEvent.click(sessionButton());
    fireEvent.change(tokenField(), { target: { value: "typed" } });
    fireEvent.mouseDown(screen.getByRole("dialog"));
    expect(screen.getByRole("dialog")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "閉じる" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(sessionButton());
    expect(tokenField().value).toBe("");
    fireEvent.keyDown(tokenField(), { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(sessionButton());
    fireEvent.mouseDown(screen.getByRole("dialog").parentElement!);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("keeps the keyboard inside the dialog, closes it on Escape and gives the focus back", async () => {
    withKeychain(null);
    await mounted();
    await expectModalKeyboard({
      opener: sessionButton,
      open: (opener) => fireEvent.click(opener),
      first: () => screen.getByRole("button", { name: "閉じる" }),
      // The connect button stays out of the order until a token is typed.
      last: tokenField,
      closed: () => expect(screen.queryByRole("dialog")).toBeNull(),
    });
  });
});
