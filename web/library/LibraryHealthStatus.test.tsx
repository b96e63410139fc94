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

  it("lists the issues of one file as one entry with every finding, and shows a time that is no date as it came", () => {
    const sidecar = "/repo/public/images/a.png.asset.json";
    const errors = [
      { code: "sidecar_invalid", message: "隣接JSONを読み込めません: EOF", assetId: "a", path: sidecar },
      { code: "duplicate_id", message: "素材ID「a」が重複しています。", assetId: "a", path: "/images/a.png", field: "id" },
      { code: "catalog_metadata_mismatch", message: "隣接JSONと集約カタログの内容が一致しません。", assetId: "a", path: sidecar },
      { code: "sidecar_json_invalid", message: "隣接JSONを解析できません: EOF", path: sidecar },
      { code: "catalog_metadata_mismatch", message: "隣接JSONと集約カタログの内容が一致しません。", assetId: "a", path: sidecar },
      { code: "catalog_unreadable", message: "カタログを読めません" },
      { code: "catalog_unreadable", message: "カタログを読めません" },
    ];
    const { container } = render(<LibraryHealthStatus health={health({ ok: false, errors, validatedAt: "昨日" })} />);
    expect(container.querySelector(".library-health--warning")).toBeTruthy();
    expect(screen.getByText("7件の要確認")).toBeTruthy();
    expect(screen.getByText("最終検証 昨日")).toBeTruthy();
    const entries = [...container.querySelectorAll(".library-health__issue")].map((entry) => ({
      path: entry.querySelector(".library-health__file dd")?.textContent,
      findings: [...entry.querySelectorAll(".library-health__finding")].map((finding) =>
        [
          finding.querySelector("code")?.textContent,
          finding.querySelector(".library-health__repeat")?.textContent ?? "",
          ...Array.from(finding.querySelectorAll("dt"), (term) => `${term.textContent}=${term.nextElementSibling?.textContent}`),
        ].join(" "),
      ),
    }));
    expect(entries).toEqual([
      { path: sidecar, findings: ["sidecar_invalid  対象素材=a", "catalog_metadata_mismatch 2回検出 対象素材=a", "sidecar_json_invalid "] },
      { path: "/images/a.png", findings: ["duplicate_id  対象素材=a 項目=id"] },
      // Without a path nothing says two issues are one file's.
      { path: undefined, findings: ["catalog_unreadable "] },
      { path: undefined, findings: ["catalog_unreadable "] },
    ]);
    expect(within(container.querySelector(".library-health__issue") as HTMLElement).getByText("隣接JSONを読み込めません: EOF")).toBeTruthy();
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
