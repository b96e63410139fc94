import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { FILE_DROP_EVENT } from "../shell/bridge";
import { expectModalKeyboard } from "../shell/testModalLayer";
import { AccountProvider } from "../accounts/AccountContext";
import { AssetRegistrationDialog, type AssetRegistrationDialogProps } from "./AssetRegistrationDialog";
import { type LibraryHealthReports, LibraryHealthReportsProvider } from "./healthReports";
import { AccountStateMark, AccountSwitcher, account, asset, deferred, expectCloseQuestionKept, installLibraryBridge, cleanLibraryPageForEachTest } from "./testLibrary";
import type { AssetMetadata, RegistrationPreflight, RegistrationResult } from "./types";

const shop = account("shop", { displayName: "ノルビア", enabledAssetTypes: ["image", "video"] });
const cafe = account("cafe", { displayName: "カイト", enabledAssetTypes: ["audio"] });
const cleanPage = cleanLibraryPageForEachTest();

function preflightResult(overrides: Partial<RegistrationPreflight> = {}): RegistrationPreflight {
  return {
    checksum: { algorithm: "sha256", value: "c".repeat(64) },
    catalogVersion: "catalog-1",
    technical: { bytes: 2048, width: 640, animated: false },
    proposedId: "legal-background",
    proposedPath: "/images/legal-background.png",
    proposedMetadata: asset("legal-background", { label: "法律事務所の背景", accountScopes: ["shop"], tags: ["a", "b"] }),
    duplicate: null,
    idConflict: null,
    pathConflict: null,
    ...overrides,
  };
}

const registered = (overrides: Partial<RegistrationResult> = {}): RegistrationResult => ({
  deduplicated: false,
  metadata: asset("legal-background") as AssetMetadata,
  assetCount: 13,
  ...overrides,
});

function open(handlers: Parameters<typeof installLibraryBridge>[0] = {}, props: Partial<AssetRegistrationDialogProps> = {}, reports?: LibraryHealthReports) {
  window.history.replaceState(null, "", "/?account=shop");
  const env = installLibraryBridge({
    "plugin:dialog|open": () => "/home/user/写真/legal-background.png",
    preflight_registration: () => preflightResult(),
    register_asset: () => registered(),
    ...handlers,
  });
  cleanPage.env = env;
  const calls = { onClose: vi.fn(), onRegistered: vi.fn(async () => {}), onRefresh: vi.fn(async () => {}) };
  render(
    <AccountProvider accounts={[shop, cafe]}>
      <main data-testid="page">
        <AccountSwitcher to="cafe" />
        <AccountStateMark />
      </main>
      <LibraryHealthReportsProvider value={reports ?? { changeStood: () => {}, refusedUnhealthy: () => {} }}>
        <AssetRegistrationDialog root="/lib" account={shop} {...calls} {...props} />
      </LibraryHealthReportsProvider>
    </AccountProvider>,
  );
  return { env, ...calls };
}

const dialog = () => screen.getByRole("dialog", { name: "新規素材を登録" });
/** The control of a form field, by the caption above it. */
function field(caption: string): HTMLInputElement {
  const span = within(dialog()).getByText(caption, { selector: ".registration-field > span" });
  return span.parentElement!.querySelector("input, textarea, select")!;
}
const type = (caption: string, value: string) => fireEvent.change(field(caption), { target: { value } });
const button = (name: string) => within(dialog()).getByRole("button", { name });
const drop = (paths: string[]) => act(() => void window.dispatchEvent(new CustomEvent(FILE_DROP_EVENT, { detail: { paths } })));
const sent = (env: ReturnType<typeof installLibraryBridge>, cmd: string) =>
  env.calls.filter((call) => call.cmd === cmd).map((call) => call.args as Record<string, unknown>);

async function chooseAndFill() {
  fireEvent.click(button("素材ファイルを選択"));
  await within(dialog()).findByText("legal-background.png", { selector: "strong" });
  type("日本語ラベル", "法律事務所の背景");
  type("日本語の説明", "相談シーンの背景");
  type("出所名", "社内撮影");
}

async function toReview() {
  await chooseAndFill();
  fireEvent.click(button("登録内容を事前確認"));
  await within(dialog()).findByText("生成予定ID");
}

describe("registration dialog: edit step", () => {
  it("opens as a modal: the close button has the focus, the page behind is inert, Tab stays inside", () => {
    open();
    const page = screen.getByTestId("page");
    expect(document.activeElement).toBe(button("登録画面を閉じる"));
    expect(page.hasAttribute("inert")).toBe(true);
    expect(page.getAttribute("aria-hidden")).toBe("true");
    fireEvent.keyDown(document, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(button("登録内容を事前確認"));
    fireEvent.keyDown(document, { key: "Tab" });
    expect(document.activeElement).toBe(button("登録画面を閉じる"));
    // Shift+Tab as WebKitGTK reports it: no key name, only the key's code.
    fireEvent.keyDown(document, { key: "Unidentified", code: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(button("登録内容を事前確認"));
  });

  it("keeps the keyboard inside, closes on Escape and gives the focus back", async () => {
    let onClose = vi.fn();
    await expectModalKeyboard({
      open: () => ({ onClose } = open()),
      first: () => button("登録画面を閉じる"),
      last: () => button("登録内容を事前確認"),
      closed: () => {
        expect(onClose).toHaveBeenCalledTimes(1);
        cleanup();
      },
    });
  });

  it("picks a file with the native dialog and its filter, and sends the form's lists split at commas and line feeds", async () => {
    const { env } = open();
    await chooseAndFill();
    expect(sent(env, "plugin:dialog|open")[0]!.options).toEqual({
      directory: false,
      multiple: false,
      title: "登録する素材ファイルを選択",
      filters: [{ name: "対応素材", extensions: ["png", "jpg", "jpeg", "mp3", "wav", "mp4", "webm", "ttf", "otf", "woff", "woff2", "json"] }],
    });
    expect(field("安全なファイル名").value).toBe("legal-background.png");
    type("タグ", "a,b,\nb");
    type("別名", "夜景、ロゴ");
    fireEvent.click(within(dialog()).getByRole("radio", { name: "全アカウントの共通素材" }));
    fireEvent.click(button("登録内容を事前確認"));
    await within(dialog()).findByText("新規素材として登録できます");
    const input = sent(env, "preflight_registration")[0]!.input as Record<string, unknown>;
    expect(input).toMatchObject({
      sourcePath: "/home/user/写真/legal-background.png",
      filename: "legal-background.png",
      type: "image",
      accountScopes: ["all"],
      tags: ["a", "b"],
      aliases: ["夜景、ロゴ"],
      origin: { account: "shop", episodeIds: [] },
    });
  });

  it("takes one dropped file, refuses two, and names the type an account cannot take", async () => {
    const { env } = open();
    drop(["/a.png", "/b.png"]);
    expect(within(dialog()).getByText("素材は1ファイルずつ登録してください。")).toBeTruthy();
    expect(field("安全なファイル名").value).toBe("");

    drop(["/music/jingle.mp3"]);
    expect(within(dialog()).getByText("このアカウントでは音声素材を登録できません。対応するアカウントへ切り替えるか、別のファイルを選択してください。")).toBeTruthy();
    expect(field("素材タイプ").value).toBe("image");

    drop(["/clips/opening.webm"]);
    expect(field("素材タイプ").value).toBe("video");
    expect(field("安全なファイル名").value).toBe("opening.webm");
    expect(within(dialog()).queryByRole("alert")).toBeNull();
    expect(screen.getByTestId("context").textContent).toBe("shop:dirty");
    expect(env.commands()).toEqual([]);
  });

  it("shows the first failing check and sends nothing", () => {
    const { env } = open();
    fireEvent.click(button("登録内容を事前確認"));
    expect(within(dialog()).getByRole("alert").textContent).toBe("登録を続けられません" + "登録する素材ファイルを選択してください。");
    drop(["/a.png"]);
    fireEvent.click(button("登録内容を事前確認"));
    expect(within(dialog()).getByRole("alert").textContent).toBe("登録を続けられません" + "日本語ラベルと説明を入力してください。");
    expect(env.commands()).toEqual([]);
  });

  it("keeps the dialog open on a failed preflight and shows the native message", async () => {
    open({ preflight_registration: () => Promise.reject({ code: "unsupported_file_type", message: "対応していないファイル形式です。" }) });
    await chooseAndFill();
    fireEvent.click(button("登録内容を事前確認"));
    expect((await within(dialog()).findByRole("alert")).textContent).toBe("登録を続けられません対応していないファイル形式です。");
    expect(button("登録内容を事前確認")).toBeTruthy();
  });

  it("ignores Escape and the close button while the preflight runs, then asks, and closes clearing the dirty mark", async () => {
    const answer = deferred<RegistrationPreflight>();
    const { onClose } = open({ preflight_registration: () => answer.promise });
    await chooseAndFill();
    fireEvent.click(button("登録内容を事前確認"));
    expect(button("確認中…").hasAttribute("disabled")).toBe(true);
    fireEvent.keyDown(document, { key: "Escape" });
    fireEvent.click(button("登録画面を閉じる"));
    expect(onClose).not.toHaveBeenCalled();
    expect(within(dialog()).queryByRole("alertdialog")).toBeNull();
    await act(async () => answer.resolve(preflightResult()));
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(within(dialog()).getByRole("button", { name: "破棄して閉じる" }));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId("context").textContent).toBe("shop:clean");
  });

  // Each way of closing: Escape, the close button, the scrim.
  const closeRoutes: [string, () => void][] = [
    ["Escape", () => fireEvent.keyDown(document, { key: "Escape" })],
    ["the close button", () => fireEvent.click(button("登録画面を閉じる"))],
    ["the scrim", () => fireEvent.click(document.querySelector(".registration-layer__scrim")!)],
  ];

  it.each(closeRoutes)("closes at once on %s while nothing is typed", (_route, close) => {
    const { onClose } = open();
    close();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each(closeRoutes)("asks on %s before typed input is thrown away; Escape on the question keeps it", async (_route, close) => {
    const { onClose } = open();
    await chooseAndFill();
    field("日本語ラベル").focus();
    close();
    expectCloseQuestionKept(dialog(), { title: "入力中の内容を破棄しますか？", text: "閉じると、この登録内容は失われます。", keep: "入力を続ける" });
    expect(onClose).not.toHaveBeenCalled();
    expect(field("日本語ラベル").value).toBe("法律事務所の背景");
    expect(screen.getByTestId("context").textContent).toBe("shop:dirty");

    // Asked again, the keep answer gives the focus back to the field typed in; discarding closes.
    close();
    fireEvent.click(within(dialog()).getByRole("button", { name: "入力を続ける" }));
    expect(document.activeElement).toBe(field("日本語ラベル"));
    close();
    fireEvent.click(within(dialog()).getByRole("button", { name: "破棄して閉じる" }));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId("context").textContent).toBe("shop:clean");
  });

  it("asks before an account switch discards the input", async () => {
    const { onClose } = open();
    await chooseAndFill();
    fireEvent.click(screen.getByRole("button", { name: "switch", hidden: true }));
    const warning = within(dialog()).getByRole("alertdialog", { name: "入力中の内容を破棄しますか？" });
    expect(warning.textContent).toContain("カイトへ切り替えると、この登録内容は失われます。");
    fireEvent.click(within(warning).getByRole("button", { name: "入力を続ける" }));
    expect(screen.getByTestId("context").textContent).toBe("shop:dirty");

    fireEvent.click(screen.getByRole("button", { name: "switch", hidden: true }));
    fireEvent.click(within(dialog()).getByRole("button", { name: "破棄して切り替える" }));
    expect(screen.getByTestId("context").textContent).toBe("cafe:clean");
    expect(onClose).toHaveBeenCalled();
  });
});

describe("registration dialog: review and register", () => {
  it("shows the proposal, leads back through a new preflight, and registers the input that preflight checked", async () => {
    const { env, onRegistered } = open();
    await toReview();
    const review = dialog();
    expect(review.textContent).toContain("/images/legal-background.png");
    expect(review.textContent).toContain("c".repeat(64));
    expect(within(review).getByText("a / b")).toBeTruthy();
    expect(within(review).getByText("animated").nextSibling?.textContent).toBe("false");

    fireEvent.click(button("入力へ戻る"));
    type("日本語ラベル", "書き換えたラベル");
    fireEvent.click(button("登録内容を事前確認"));
    await within(dialog()).findByText("生成予定ID");
    fireEvent.click(button("この内容で登録"));
    await within(dialog()).findByText("素材を登録しました");

    const [preflighted, second] = sent(env, "preflight_registration");
    const [call] = sent(env, "register_asset");
    expect(call).toEqual({ root: "/lib", input: second!.input, expectedChecksum: "c".repeat(64), expectedCatalogVersion: "catalog-1", mergeDuplicate: false });
    expect((preflighted!.input as { label: string }).label).toBe("法律事務所の背景");
    expect(onRegistered).toHaveBeenCalledWith(registered());
    expect(within(dialog()).getByText("/images/legal-background.png を共有ライブラリへ追加しました。")).toBeTruthy();
    expect(screen.getByTestId("context").textContent).toBe("shop:clean");
  });

  it("shows the picture of the file under review as the native still of it, and none where there is none", async () => {
    const { env } = open({
      preview_manual_post_source: () => ({
        kind: "image",
        contentType: "image/png",
        fileName: "legal-background.png",
        frames: [{ name: "preview-1.jpg", mimeType: "image/jpeg", dataBase64: "AAAA" }],
      }),
    });
    await toReview();
    const picture = await within(dialog()).findByRole("img", { name: "法律事務所の背景のプレビュー" });
    expect(picture.getAttribute("src")).toBe("data:image/jpeg;base64,AAAA");
    expect(sent(env, "preview_manual_post_source")).toEqual([{ sourcePath: "/home/user/写真/legal-background.png" }]);
    cleanup();

    open({ preview_manual_post_source: () => Promise.reject({ code: "manual_preview_failed", message: "x" }) });
    await toReview();
    await act(async () => {});
    expect(within(dialog()).queryByRole("img")).toBeNull();
    expect(within(dialog()).queryByText("x")).toBeNull();
  });

  it("merges into a duplicate only once the merge is confirmed", async () => {
    const duplicate = asset("legal-bg-old") as AssetMetadata;
    const { env } = open({
      preflight_registration: () =>
        preflightResult({ duplicate, idConflict: duplicate, mergeDiff: { accountScopes: [], tags: ["夜景"], recommendedUses: [], avoidUses: [], aliases: [] } }),
      register_asset: () => registered({ deduplicated: true }),
    });
    await toReview();
    const block = within(dialog()).getByText("既存素材「legal-bg-old」へ差分を統合").parentElement!;
    expect(within(block).getByText("タグ").nextSibling?.textContent).toBe("夜景");
    expect(within(block).getByText("利用範囲").nextSibling?.textContent).toBe("変更なし");
    expect(button("既存素材へ統合").hasAttribute("disabled")).toBe(true);
    fireEvent.click(within(block).getByRole("checkbox", { name: "差分を既存素材へ統合することを確認しました" }));
    fireEvent.click(button("既存素材へ統合"));
    expect(await within(dialog()).findByText("既存素材へ確認済みの差分だけを統合しました。")).toBeTruthy();
    expect(sent(env, "register_asset")[0]!.mergeDuplicate).toBe(true);
  });

  it("blocks a registration whose id or path another asset holds", async () => {
    open({ preflight_registration: () => preflightResult({ duplicate: asset("same"), pathConflict: asset("other") }) });
    await toReview();
    expect(within(dialog()).getByText("既存素材「other」と競合しています。入力へ戻り、安全なファイル名を変更してください。")).toBeTruthy();
    expect(within(dialog()).queryByRole("button", { name: /既存素材へ統合|この内容で登録/ })).toBeNull();
  });

  // The same content and a conflict at once: both are told, the conflict first, and nothing can be merged.
  it.each([
    ["with a difference", { accountScopes: [], tags: ["夜景"], recommendedUses: [], avoidUses: [], aliases: [] }, "既存素材「same」へ差分を統合"],
    ["without a difference", undefined, "既存素材「same」と同じ内容です"],
  ])("shows the conflict and then the duplicate found %s", async (_case, mergeDiff, heading) => {
    const same = asset("same") as AssetMetadata;
    open({ preflight_registration: () => preflightResult({ duplicate: same, idConflict: same, pathConflict: asset("other"), ...(mergeDiff && { mergeDiff }) }) });
    await toReview();
    const blocks = Array.from(dialog().querySelectorAll(".registration-review > div"), (block) => [block.className, block.textContent]);
    expect(blocks.map(([className]) => className)).toEqual(["registration-conflict", "registration-duplicate"]);
    expect(blocks[0]![1]).toContain("既存素材「other」と競合しています。");
    expect(blocks[1]![1]).toMatch(new RegExp(`^DUPLICATE FOUND${heading}`));
    expect(within(dialog()).queryByRole("button", { name: /既存素材へ統合|この内容で登録/ })).toBeNull();
    for (const box of within(dialog()).queryAllByRole("checkbox")) expect(box.hasAttribute("disabled")).toBe(true);
    expect(within(dialog()).queryByText("新規素材として登録できます")).toBeNull();
  });

  // What the header learns: a registration that stood validated the library whole; a refusal may
  // say the library is unhealthy.
  const unhealthy = { code: "library_invalid", message: "素材ライブラリに検証エラーがあるため、登録を開始できません。先にライブラリ状態を修復してください。" };
  it.each([
    ["a registration that stood", {}, true, [13], 0],
    ["a refused preflight", { preflight_registration: () => Promise.reject(unhealthy) }, false, [], 1],
    ["a preflight refused otherwise", { preflight_registration: () => Promise.reject({ code: "source_unreadable", message: "読めません。" }) }, false, [], 0],
    [
      "a registration taken back after its validation",
      { register_asset: () => Promise.reject({ code: "registration_validation_failed", message: "保存後のライブラリ検証に失敗したため、変更を取り消しました: x" }) },
      true,
      [],
      1,
    ],
  ] as const)("tells the header of %s", async (_case, handlers, registers, counts, refusals) => {
    const reports = { changeStood: vi.fn(), refusedUnhealthy: vi.fn() };
    open(handlers, {}, reports);
    await chooseAndFill();
    fireEvent.click(button("登録内容を事前確認"));
    if (registers) {
      fireEvent.click(await within(dialog()).findByRole("button", { name: "この内容で登録" }));
    }
    await waitFor(() => expect(within(dialog()).queryByRole("button", { name: /確認中…|保存中…/ })).toBeNull());
    expect(reports.changeStood.mock.calls.map(([count]) => count)).toEqual(counts);
    expect(reports.refusedUnhealthy).toHaveBeenCalledTimes(refusals);
  });

  it("after a failed registration refreshes the list and checks again before offering the action", async () => {
    const written = asset("legal-background") as AssetMetadata;
    let preflights = 0;
    const { onRefresh, onRegistered } = open({
      preflight_registration: () => (++preflights === 1 ? preflightResult() : preflightResult({ duplicate: written, idConflict: written, pathConflict: written })),
      register_asset: () => Promise.reject({ code: "registration_commit_failed", message: "カタログを書き込めませんでした。" }),
    });
    await toReview();
    fireEvent.click(button("この内容で登録"));
    expect((await within(dialog()).findByRole("alert")).textContent).toBe("登録を続けられません" + "カタログを書き込めませんでした。");
    await waitFor(() => expect(button("既存素材へ統合")).toBeTruthy());
    expect(onRefresh).toHaveBeenCalledTimes(1);
    expect(preflights).toBe(2);
    expect(button("既存素材へ統合").hasAttribute("disabled")).toBe(true);
    expect(within(dialog()).getByText("既存素材「legal-background」と同じ内容です")).toBeTruthy();
    expect(onRegistered).not.toHaveBeenCalled();
  });

  it("withholds the action when the check after a failed registration fails too", async () => {
    let preflights = 0;
    open({
      preflight_registration: () => (++preflights === 1 ? preflightResult() : Promise.reject({ message: "ライブラリを読めません。" })),
      register_asset: () => Promise.reject({ code: "registration_catalog_changed", message: "カタログが変更されました。" }),
    });
    await toReview();
    fireEvent.click(button("この内容で登録"));
    await waitFor(() => expect(within(dialog()).queryByRole("button", { name: /この内容で登録|保存中/ })).toBeNull());
    expect(within(dialog()).getByRole("alert").textContent).toBe("登録を続けられません" + "カタログが変更されました。");
    expect(button("入力へ戻る")).toBeTruthy();
  });

  it("reports the registration with a warning when only the refresh after it fails", async () => {
    open({}, { onRegistered: () => Promise.reject({ message: "検索できませんでした。" }) });
    await toReview();
    fireEvent.click(button("この内容で登録"));
    expect(await within(dialog()).findByText("素材を登録しました")).toBeTruthy();
    expect(within(dialog()).getByRole("alert").textContent).toBe("素材は登録されましたが、ライブラリの再読み込みに失敗しました: 検索できませんでした。");
    fireEvent.click(button("閉じる"));
  });

  it("ignores drops outside the edit step", async () => {
    open();
    await toReview();
    drop(["/other.png"]);
    fireEvent.click(button("入力へ戻る"));
    expect(field("安全なファイル名").value).toBe("legal-background.png");
  });
});
