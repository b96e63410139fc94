import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { eachTestInTimeZone } from "../shell/testTimeZone";
import { LibraryHealthStatus } from "./LibraryHealthStatus";
import { deferred, health } from "./testLibrary";

eachTestInTimeZone("Asia/Tokyo");
afterEach(cleanup);

describe("LibraryHealthStatus", () => {
  it("summarises a healthy library and formats the validation time for Japan", () => {
    const { container } = render(<LibraryHealthStatus health={health({ assetCount: 7, validatedAt: "2026-05-04T09:30:00Z" })} />);
    expect(container.querySelector(".library-health")?.className).toBe("library-health library-health--ok");
    expect(screen.getByText("ライブラリ正常")).toBeTruthy();
    expect(screen.getByText("7 ASSETS")).toBeTruthy();
    expect(screen.getByText("最終検証 2026/05/04 18:30")).toBeTruthy();
    expect(screen.getByText("カタログと素材ファイルに不整合はありません。")).toBeTruthy();
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("lists every issue with the rows it has, and shows a time that is no date as it came", () => {
    const errors = [
      { code: "duplicate_id", message: "素材ID「a」が重複しています。", assetId: "a", path: "/images/a.png", field: "id" },
      { code: "duplicate_id", message: "もう一度", assetId: "a", path: "/images/a.png", field: "id" },
      { code: "catalog_unreadable", message: "カタログを読めません" },
    ];
    const { container } = render(<LibraryHealthStatus health={health({ ok: false, errors, validatedAt: "昨日" })} />);
    expect(container.querySelector(".library-health--warning")).toBeTruthy();
    expect(screen.getByText("3件の要確認")).toBeTruthy();
    expect(screen.getByText("最終検証 昨日")).toBeTruthy();
    const items = container.querySelectorAll(".library-health__issue");
    expect(items).toHaveLength(3);
    const rows = (item: Element) => Array.from(item.querySelectorAll("dt"), (term) => `${term.textContent}=${term.nextElementSibling?.textContent}`);
    expect(rows(items[0]!)).toEqual(["対象素材=a", "項目=id", "パス=/images/a.png"]);
    expect(rows(items[2]!)).toEqual([]);
    expect(within(items[2] as HTMLElement).getByText("catalog_unreadable")).toBeTruthy();
  });

  it("revalidates once at a time and says when it is done", async () => {
    const run = deferred<void>();
    let calls = 0;
    render(
      <LibraryHealthStatus
        health={health()}
        onRevalidate={() => {
          calls += 1;
          return run.promise;
        }}
      />,
    );
    const button = screen.getByRole("button", { name: "ライブラリを再検証" }) as HTMLButtonElement;
    expect(button.textContent).toBe("再検証・再読込");
    fireEvent.click(button);
    expect(button.textContent).toBe("再検証中…");
    expect(button.disabled).toBe(true);
    fireEvent.click(button);
    expect(calls).toBe(1);
    await act(async () => run.resolve());
    expect(screen.getByRole("status").textContent).toBe("再検証が完了しました。最新のライブラリ状態を表示しています。");
    expect(button.disabled).toBe(false);
  });

  it.each([
    [{ code: "root_locked", message: "ロック中です" }, "再検証できませんでした。ロック中です"],
    [42, "再検証できませんでした。素材ライブラリを再読込できませんでした。"],
  ])("shows a failed revalidation (%j)", async (failure, text) => {
    render(<LibraryHealthStatus health={health()} onRevalidate={() => Promise.reject(failure)} />);
    fireEvent.click(screen.getByRole("button", { name: "ライブラリを再検証" }));
    expect((await screen.findByRole("alert")).textContent).toBe(text);
  });
});
