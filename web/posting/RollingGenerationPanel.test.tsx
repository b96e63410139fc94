import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PostingCandidate } from "../shell/orchestrator";
import { eachTestInTimeZone } from "../shell/testTimeZone";
import { deferred } from "../shell/testBridge";
import { TEST_ORIGIN, answer, installOrchestrator } from "../shell/testOrchestrator";
import type { AccountType } from "../accounts/types";
import { GENERATION_POLL_MS } from "./rolling";
import { RollingGenerationPanel } from "./RollingGenerationPanel";
import { candidate, rollingSettings } from "./testPosting";

eachTestInTimeZone("Asia/Tokyo");

let env: ReturnType<typeof installOrchestrator>;
const created: string[] = [];
const revoked: string[] = [];

beforeEach(() => {
  created.length = 0;
  revoked.length = 0;
  // jsdom has no object URLs; these record what the panel makes and releases.
  Object.defineProperty(URL, "createObjectURL", {
    configurable: true,
    value: (blob: Blob) => {
      const url = `blob:${TEST_ORIGIN}/${created.length}-${blob.type}`;
      created.push(url);
      return url;
    },
  });
  Object.defineProperty(URL, "revokeObjectURL", { configurable: true, value: (url: string) => revoked.push(url) });
});
afterEach(() => {
  cleanup();
  env?.remove();
  vi.useRealTimers();
});

const SETTINGS = "GET /v1/accounts/norbia/rolling-settings";
const CANDIDATES = "GET /v1/accounts/norbia/posting-candidates";

/** The orchestrator with the given settings and candidates; further routes answer {} with 200. */
function orchestrator(settings = rollingSettings(), candidates: PostingCandidate[] = [], configured = true) {
  env = installOrchestrator(configured);
  env.routes[SETTINGS] = () => answer(200, settings);
  env.routes[CANDIDATES] = () => answer(200, { candidates });
  return env;
}

async function shown(accountType: AccountType = "A", onScheduleChanged = vi.fn(async () => {})) {
  const view = render(<RollingGenerationPanel accountSlug="norbia" accountType={accountType} onScheduleChanged={onScheduleChanged} />);
  await act(async () => {});
  return { ...view, onScheduleChanged };
}

const requests = () => env.requests.map((request) => `${request.method} ${request.path}`);
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const checkbox = (name: string) => screen.getByRole("checkbox", { name }) as HTMLInputElement;
const notice = () => screen.getByRole("status").textContent;
const cards = () => Array.from(document.querySelectorAll(".rolling-candidate")) as HTMLElement[];

describe("what is shown", () => {
  it("shows nothing for type B and asks nothing", async () => {
    orchestrator();
    const { container } = await shown("B");
    expect(container.innerHTML).toBe("");
    expect(env.requests).toEqual([]);
  });

  it("explains itself without a configured orchestrator and asks nothing", async () => {
    orchestrator(undefined, [], false);
    await shown("A");
    expect(screen.getByRole("region", { name: "7日分の自動生成" }).textContent).toBe(
      "AUTOMATIC 7-DAY FLOW7日分の投稿候補中央生成APIを設定すると、教師テンプレートから毎日の候補を自動補充できます。",
    );
    expect(env.calls).toEqual([]);
  });

  it("loads settings and candidates together and shows the loading line meanwhile", async () => {
    orchestrator(rollingSettings({ enabled: true }));
    const settings = deferred<unknown>();
    env.routes[SETTINGS] = () => settings.promise;
    await shown("C");
    expect(screen.getByText("7日分の生成設定を読み込んでいます…")).toBeTruthy();
    expect(requests()).toEqual([SETTINGS, CANDIDATES]);
    await act(async () => settings.resolve(answer(200, rollingSettings({ enabled: true }))));
    expect(document.querySelector(".rolling-generation__eyebrow")!.textContent).toBe("AUTOMATIC 7-DAY FLOW · TYPE C");
    expect(document.querySelector(".rolling-generation__chip")!.textContent).toBe("自動補充 ON");
    expect(checkbox("毎日、7日先まで自動補充").checked).toBe(true);
    expect((screen.getByLabelText("投稿時刻") as HTMLInputElement).value).toBe("18:00");
    expect(checkbox("絵コンテ生成")).toBeTruthy();
    expect(screen.getByText("投稿候補はまだありません。設定を保存してから「今すぐ7日分を補充」を押してください。")).toBeTruthy();
  });

  it("shows a failed load under the loading line", async () => {
    orchestrator();
    env.routes[SETTINGS] = () => answer(503, { message: "メンテナンス中です" });
    await shown("A");
    expect(screen.getByText("7日分の生成設定を読み込んでいます…")).toBeTruthy();
    expect(notice()).toBe("メンテナンス中です");
  });

  it("offers the storyboard stage to type C only", async () => {
    orchestrator();
    await shown("A");
    expect(screen.queryByRole("checkbox", { name: "絵コンテ生成" })).toBeNull();
    expect(checkbox("WebSearchを使う調査")).toBeTruthy();
  });

  it("shows the last 14 candidates that were not turned down, each with its time, state and platforms", async () => {
    const list = Array.from({ length: 20 }, (_, index) =>
      candidate(`c${index}`, { state: [2, 9, 17].includes(index) ? "rejected" : "queued", title: index === 19 ? "" : `c${index}` }),
    );
    orchestrator(rollingSettings(), list);
    await shown();
    const titles = cards().map((card) => card.querySelector("h3")!.textContent);
    expect(titles).toEqual([...["c4", "c5", "c6", "c7", "c8", "c10", "c11", "c12", "c13", "c14", "c15", "c16", "c18"], "投稿内容を生成しています"]);
    const head = cards()[0]!.querySelector("header")!;
    expect(head.textContent).toBe("2026-05-02 · 18:00生成待ち");
    expect(head.querySelector("time")!.getAttribute("datetime")).toBe("2026-05-02T09:00:00Z");
    expect(cards()[0]!.querySelector(".rolling-candidate__platforms")!.textContent).toBe("Instagram + Threads");
  });
});

describe("settings", () => {
  it("keeps the last platform ticked and appends ticked ones at the end", async () => {
    orchestrator(rollingSettings({ platforms: ["threads"] }));
    await shown();
    fireEvent.click(checkbox("Threads"));
    expect(checkbox("Threads").checked).toBe(true);
    fireEvent.click(checkbox("Facebook"));
    fireEvent.click(checkbox("Instagram"));
    fireEvent.click(checkbox("Threads"));
    fireEvent.click(checkbox("WebSearchを使う調査"));
    fireEvent.change(screen.getByLabelText("投稿時刻"), { target: { value: "07:30" } });
    fireEvent.click(checkbox("毎日、7日先まで自動補充"));
    const saved = rollingSettings({ platforms: ["facebook", "instagram"], enabled: true, postingTimeLocal: "07:30", optionalStages: ["research"] });
    env.routes["PUT /v1/accounts/norbia/rolling-settings"] = () => answer(200, saved);
    await act(async () => fireEvent.click(button("設定を保存")));
    const put = env.requests.find((request) => request.method === "PUT")!;
    expect(put.body).toEqual({
      enabled: true,
      timezone: "Asia/Tokyo",
      postingTimeLocal: "07:30",
      platforms: ["facebook", "instagram"],
      optionalStages: ["research"],
      contentContext: "ctx",
    });
    expect(notice()).toBe("自動補充設定を保存しました。");
    expect(document.querySelector(".rolling-generation__chip")!.textContent).toBe("自動補充 ON");
  });

  it("keeps the reconcile button off until the settings were saved once", async () => {
    orchestrator(rollingSettings({ persisted: false }));
    await shown();
    expect(button("今すぐ7日分を補充").disabled).toBe(true);
    env.routes["PUT /v1/accounts/norbia/rolling-settings"] = () => answer(200, rollingSettings({ persisted: true }));
    await act(async () => fireEvent.click(button("設定を保存")));
    expect(button("今すぐ7日分を補充").disabled).toBe(false);
  });

  it.each([
    [0, "7日先まで候補が揃っています。"],
    [3, "3日分の生成を開始しました。"],
  ])("reconciles, reloads and reports %i new candidates", async (count, text) => {
    orchestrator();
    await shown();
    env.routes["POST /v1/accounts/norbia/rolling-window/reconcile"] = () => answer(200, { createdCandidateCount: count });
    await act(async () => fireEvent.click(button("今すぐ7日分を補充")));
    expect(requests()).toEqual([SETTINGS, CANDIDATES, "POST /v1/accounts/norbia/rolling-window/reconcile", SETTINGS, CANDIDATES]);
    expect(notice()).toBe(text);
  });

  it("keeps unsaved edits when the list is reloaded", async () => {
    orchestrator(rollingSettings(), [candidate("c1", { state: "generating" })]);
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    await shown();
    fireEvent.change(screen.getByLabelText("投稿時刻"), { target: { value: "09:15" } });
    await act(async () => vi.advanceTimersByTime(GENERATION_POLL_MS));
    expect(requests()).toHaveLength(4);
    expect((screen.getByLabelText("投稿時刻") as HTMLInputElement).value).toBe("09:15");
  });
});

describe("candidate actions", () => {
  it("lets a candidate that failed the quality check be turned down but not approved", async () => {
    orchestrator(rollingSettings(), [candidate("c1", { technicalQaPassed: false })]);
    await shown();
    expect(button("承認して投稿計画へ追加").disabled).toBe(true);
    env.routes["POST /v1/posting-candidates/c1/reject"] = () => answer(200, {});
    await act(async () => fireEvent.click(button("見送る")));
    expect(requests().slice(2)).toEqual(["POST /v1/posting-candidates/c1/reject", SETTINGS, CANDIDATES]);
    expect(notice()).toBe("この候補を見送りました。空いた日は次回補充対象になります。");
  });

  it("approves a candidate, reloading the list and the schedule together", async () => {
    orchestrator(rollingSettings(), [candidate("c1")]);
    const { onScheduleChanged } = await shown();
    env.routes["POST /v1/posting-candidates/c1/approve"] = () => answer(200, {});
    await act(async () => fireEvent.click(button("承認して投稿計画へ追加")));
    expect(requests().slice(2)).toEqual(["POST /v1/posting-candidates/c1/approve", SETTINGS, CANDIDATES]);
    expect(env.requests[2]!.headers).toContainEqual(["x-actor-id", "desktop-user"]);
    expect(onScheduleChanged).toHaveBeenCalledTimes(1);
    expect(notice()).toBe("承認した候補を正式な投稿計画へ追加しました。");
  });

  it("retries a failed hand-off and marks the card", async () => {
    orchestrator(rollingSettings(), [candidate("c1", { state: "approved", handoffError: "投稿基盤が応答しません" })]);
    const { onScheduleChanged } = await shown();
    expect(cards()[0]!.querySelector(".rolling-candidate__state")!.textContent).toBe("引き渡しエラー");
    expect(cards()[0]!.querySelector(".rolling-candidate__error")!.textContent).toBe("投稿基盤が応答しません");
    env.routes["POST /v1/posting-candidates/c1/approve"] = () => answer(200, {});
    await act(async () => fireEvent.click(button("引き渡しを再試行")));
    expect(onScheduleChanged).toHaveBeenCalledTimes(1);
    expect(notice()).toBe("投稿基盤への引き渡しを再実行し、投稿計画へ追加しました。");
  });

  it("approves one job's budget at its estimate", async () => {
    orchestrator(rollingSettings(), [candidate("c1", { state: "queued", jobState: "budget_approval_required" })]);
    await shown();
    expect(cards()[0]!.querySelector(".rolling-candidate__budget p")!.textContent).toBe("この生成ジョブは予算確認待ちです（見積 1200 / 現在上限 1000）。");
    env.routes["POST /v1/jobs/job-c1/budget-approval"] = () => answer(200, {});
    await act(async () => fireEvent.click(button("このジョブだけ承認")));
    expect(env.requests[2]!.body).toEqual({ approvedCostCapMinor: 1200 });
    expect(notice()).toBe("このジョブだけ予算を承認し、生成を再開しました。");
  });

  it("turns a failed action into an error notice and disables every action meanwhile", async () => {
    orchestrator(rollingSettings(), [candidate("c1"), candidate("c2")]);
    await shown();
    const refused = deferred<unknown>();
    env.routes["POST /v1/posting-candidates/c1/approve"] = () => refused.promise;
    fireEvent.click(within(cards()[0]!).getByRole("button", { name: "承認して投稿計画へ追加" }));
    await act(async () => {});
    expect(screen.getAllByRole("button").every((entry) => (entry as HTMLButtonElement).disabled)).toBe(true);
    await act(async () => refused.resolve(answer(409, { error: "candidate_not_ready" })));
    expect(notice()).toBe("エラー: candidate_not_ready");
    expect(button("設定を保存").disabled).toBe(false);
  });
});

describe("polling", () => {
  it("loads again every ten seconds while a candidate is being generated, silently, and stops after", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    orchestrator(rollingSettings(), [candidate("c1", { state: "awaiting_approval", jobState: "running" })]);
    await shown();
    env.routes[CANDIDATES] = () => answer(500, { message: "一時的な障害" });
    await act(async () => vi.advanceTimersByTime(GENERATION_POLL_MS));
    expect(requests()).toHaveLength(4);
    expect(screen.queryByRole("status")).toBeNull();
    env.routes[CANDIDATES] = () => answer(200, { candidates: [candidate("c1")] });
    await act(async () => vi.advanceTimersByTime(GENERATION_POLL_MS));
    expect(requests()).toHaveLength(6);
    await act(async () => vi.advanceTimersByTime(GENERATION_POLL_MS * 3));
    expect(requests()).toHaveLength(6);
  });
});

describe("candidate video", () => {
  function media(status = 200) {
    env.routes["GET /v1/posting-candidates/c1/media"] = () =>
      status === 200
        ? { status, statusText: "OK", url: TEST_ORIGIN, headers: [["content-type", "video/mp4"]], body: [0, 0, 0, 24] }
        : answer(status, { message: "no media" });
  }

  it("plays the video from an object URL that is released with the card", async () => {
    orchestrator(rollingSettings(), [candidate("c1", { mediaKey: "media/c1.mp4" })]);
    const video = deferred<void>();
    env.routes["GET /v1/posting-candidates/c1/media"] = async () => {
      await video.promise;
      return { status: 200, statusText: "OK", url: TEST_ORIGIN, headers: [["content-type", "video/mp4"]], body: [0, 0, 0, 24] };
    };
    const { unmount } = await shown();
    expect(screen.getByText("動画を読み込んでいます…")).toBeTruthy();
    await act(async () => video.resolve());
    const element = document.querySelector("video.rolling-candidate__video") as HTMLVideoElement;
    expect([element.getAttribute("src"), element.controls, element.getAttribute("preload")]).toEqual([created[0], true, "metadata"]);
    expect(created).toEqual([`blob:${TEST_ORIGIN}/0-video/mp4`]);
    unmount();
    expect(revoked).toEqual(created);
  });

  it("says so when the video cannot be fetched", async () => {
    orchestrator(rollingSettings(), [candidate("c1", { mediaKey: "media/c1.mp4" })]);
    media(404);
    await shown();
    await act(async () => {});
    expect(document.querySelector(".rolling-candidate__error")!.textContent).toBe("プレビューを読み込めませんでした。");
    expect(created).toEqual([]);
  });
});
