import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { CentralApiRequest, CentralApiResponse } from "../shell/centralApi";
import { AccountProvider } from "../accounts/AccountContext";
import { IdentitiesView, pendingIdentities } from "./IdentitiesView";
import { AccountSwitcher, account, asset, deferred, installLibraryBridge, page, cleanLibraryPageForEachTest } from "./testLibrary";
import type { AssetRecord, AssetSearchPage } from "./types";

const ORIGIN = "https://central.example";
const accounts = [account("norbia", { accountType: "C" }), account("kaito", { accountType: "A" })];
const digest = (text: string) => text.padEnd(64, "0");

const soul = (id: string, overrides: Partial<AssetRecord> = {}) =>
  asset(id, { type: "soul", path: `/souls/${id}.png`, checksum: { algorithm: "sha256", value: digest(id) }, ...overrides });
const place = (id: string) => asset(id, { type: "higgsfield_element", path: `/elements/${id}.jpg`, checksum: { algorithm: "sha256", value: digest(id) } });

interface Upload {
  path: string;
  headers: Record<string, string>;
  size: number;
}

function service(
  options: {
    people?: AssetRecord[];
    places?: AssetRecord[];
    remote?: { assetId: string; sha256: string }[];
    search?: (query: Record<string, unknown>) => unknown;
    upload?: (upload: Upload) => number;
  } = {},
) {
  const uploads: Upload[] = [];
  const reply = (status: number, value: unknown): CentralApiResponse => ({
    status,
    statusText: "",
    url: ORIGIN,
    headers: [["content-type", "application/json"]],
    body: [...new TextEncoder().encode(JSON.stringify(value))],
  });
  const env = installLibraryBridge({
    search_assets: (args) => {
      const query = args.query as Record<string, unknown>;
      if (options.search) return options.search(query);
      return page(query.assetType === "soul" ? (options.people ?? []) : (options.places ?? []));
    },
    central_api_request: (args) => {
      const request = (args as { request: CentralApiRequest }).request;
      if (request.method === "GET") return reply(200, { identities: options.remote ?? [] });
      const upload = { path: request.path, headers: Object.fromEntries(request.headers), size: request.body?.length ?? 0 };
      uploads.push(upload);
      const status = options.upload?.(upload) ?? 200;
      return reply(status, status === 200 ? { stored: true } : { message: "保存できませんでした" });
    },
  });
  cleanPage.env = env;
  return { ...env, uploads };
}

function files(missing: string[] = []) {
  const fetch = vi.fn(async (url: string) => {
    const name = decodeURI(url).split("/").pop()!;
    if (missing.includes(name)) return new Response("", { status: 404 });
    return new Response(`bytes of ${name}`, { headers: { "content-type": name.endsWith(".png") ? "image/png" : "image/jpeg" } });
  });
  vi.stubGlobal("fetch", fetch);
  return fetch;
}

function show() {
  render(
    <AccountProvider accounts={accounts}>
      <AccountSwitcher to="kaito" />
      <IdentitiesView root="/lib" accounts={accounts} />
    </AccountProvider>,
  );
}

const syncButton = () => screen.getByRole("button", { name: /中央生成基盤へ同期|同期中…/ }) as HTMLButtonElement;
const collection = (name: string) => screen.getByRole("region", { name });

const cleanPage = cleanLibraryPageForEachTest();
let env: ReturnType<typeof service> | undefined;
beforeEach(() => {
  vi.stubEnv("VITE_TEMPLATE_API_URL", ORIGIN);
  window.history.replaceState(null, "", "/?account=norbia");
});

describe("pendingIdentities", () => {
  it("keeps people then places whose content the service lacks or holds in another version", () => {
    const people = [soul("s1"), soul("s2"), soul("s3")];
    const places = [place("p1"), place("p2")];
    const remote = [
      { assetId: "s1", sha256: digest("s1") },
      { assetId: "s2", sha256: digest("old") },
      { assetId: "p2", sha256: digest("p2") },
      { assetId: "other", sha256: digest("x") },
    ];
    expect(pendingIdentities(people, places, remote).map(({ asset: entry, kind }) => `${kind}:${entry.id}`)).toEqual(["soul:s2", "soul:s3", "element:p1"]);
  });
});

describe("IdentitiesView", () => {
  it("lists the account's first page of souls and elements with the service's count", async () => {
    env = service({ people: [soul("s1"), soul("s2")], places: [], remote: [{ assetId: "s1", sha256: digest("s1") }] });
    show();
    expect(screen.getByRole("status").textContent).toBe("店舗・人物素材を読み込んでいます…");
    await screen.findByRole("region", { name: "人物（Soul）" });
    expect(env.searches()).toEqual([
      { audience: "brand", keyword: "", account: "norbia", assetType: "soul", page: 1 },
      { audience: "brand", keyword: "", account: "norbia", assetType: "higgsfield_element", page: 1 },
    ]);
    expect(screen.getByText("IDENTITY LIBRARY / norbia")).toBeTruthy();
    expect(screen.getByText(/中央同期済み 1件/)).toBeTruthy();
    expect(within(collection("人物（Soul）")).getByText("2件")).toBeTruthy();
    expect(within(collection("人物（Soul）")).getAllByText("独自素材")).toHaveLength(2);
    expect(within(collection("店舗・場所（Element）")).getByText("店舗・場所Elementはまだ登録されていません。")).toBeTruthy();
    expect(syncButton().disabled).toBe(false);
  });

  it("uploads only what the service lacks, one after another, then loads again", async () => {
    env = service({
      people: [soul("s1", { label: "店長 山田", description: "笑顔", tags: ["店長"] }), soul("s2")],
      places: [place("p1")],
      remote: [{ assetId: "s2", sha256: digest("s2") }],
    });
    const fetch = files();
    show();
    await screen.findByRole("region", { name: "人物（Soul）" });
    fireEvent.click(syncButton());
    expect(syncButton().textContent).toBe("同期中…");
    expect(syncButton().disabled).toBe(true);
    expect(await screen.findByText("2件を中央生成基盤へ同期しました。")).toBeTruthy();
    expect(fetch.mock.calls.map(([url]) => url)).toEqual(["tolmira-file://localhost/lib/public/souls/s1.png", "tolmira-file://localhost/lib/public/elements/p1.jpg"]);
    expect(env.uploads.map((upload) => upload.path)).toEqual(["/v1/accounts/norbia/identities/s1/content", "/v1/accounts/norbia/identities/p1/content"]);
    const [first, second] = env.uploads;
    expect(first?.headers).toMatchObject({
      "content-type": "image/png",
      "x-content-length": String("bytes of s1.png".length),
      "x-identity-kind": "soul",
      "x-identity-label": encodeURIComponent("店長 山田"),
    });
    expect(JSON.parse(decodeURIComponent(first!.headers["x-identity-metadata"]!))).toEqual({
      description: "笑顔",
      tags: ["店長"],
      provenance: { sourceType: "original", source: "社内撮影", licenseStatus: "verified" },
    });
    expect(second?.headers["x-identity-kind"]).toBe("element");
    expect(env.searches()).toHaveLength(4);
    expect(syncButton().disabled).toBe(false);
  });

  it("says everything is synchronised when nothing is pending", async () => {
    env = service({ people: [soul("s1")], remote: [{ assetId: "s1", sha256: digest("s1") }] });
    const fetch = files();
    show();
    await screen.findByRole("region", { name: "人物（Soul）" });
    fireEvent.click(syncButton());
    expect(await screen.findByText("すべて同期済みです。")).toBeTruthy();
    expect(fetch).not.toHaveBeenCalled();
  });

  it("stops at a file the media address cannot serve, uploading nothing after it", async () => {
    env = service({ people: [soul("s1"), soul("s2", { label: "常連 佐藤" }), soul("s3")] });
    files(["s2.png"]);
    show();
    await screen.findByRole("region", { name: "人物（Soul）" });
    fireEvent.click(syncButton());
    expect(await screen.findByText("同期エラー: 常連 佐藤の素材ファイルを読み込めませんでした。")).toBeTruthy();
    expect(env.uploads.map((upload) => upload.path)).toEqual(["/v1/accounts/norbia/identities/s1/content"]);
  });

  it("shows the service's refusal of an upload", async () => {
    env = service({ people: [soul("s1")], upload: () => 500 });
    files();
    show();
    await screen.findByRole("region", { name: "人物（Soul）" });
    fireEvent.click(syncButton());
    expect(await screen.findByText("同期エラー: 保存できませんでした")).toBeTruthy();
  });

  it("shows a failed load without collections and keeps the sync button disabled", async () => {
    env = service({
      search: () => {
        throw { code: "invalid_search", message: "x" };
      },
    });
    show();
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe("読み込めませんでした" + "店舗・人物素材を読み込めませんでした。");
    expect(screen.queryByRole("region", { name: "人物（Soul）" })).toBeNull();
    expect(syncButton().disabled).toBe(true);
  });

  it("without the orchestrator lists assets with no sync button and a remote count of 0", async () => {
    vi.stubEnv("VITE_TEMPLATE_API_URL", "");
    env = service({ people: [soul("s1")] });
    show();
    await screen.findByRole("region", { name: "人物（Soul）" });
    expect(screen.queryByRole("button", { name: "中央生成基盤へ同期" })).toBeNull();
    expect(screen.getByText(/中央同期済み 0件/)).toBeTruthy();
    expect(env.commands().filter((cmd) => cmd === "central_api_request")).toEqual([]);
  });

  it("clears the lists and loads the new account when the account changes during a load", async () => {
    const first = deferred<AssetSearchPage>();
    env = service({
      search: (query) => (query.account === "norbia" ? first.promise : page(query.assetType === "soul" ? [soul("k1")] : [])),
    });
    show();
    fireEvent.click(screen.getByRole("button", { name: "switch" }));
    await screen.findByRole("region", { name: "人物（Soul）" });
    await act(async () => first.resolve(page([soul("late")])));
    await waitFor(() => expect(screen.getByText("素材 k1")).toBeTruthy());
    expect(screen.queryByText("素材 late")).toBeNull();
    expect(screen.getByText("IDENTITY LIBRARY / kaito")).toBeTruthy();
  });
});
