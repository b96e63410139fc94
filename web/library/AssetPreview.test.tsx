import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../shell/testBridge";
import { AssetCard } from "./AssetCard";
import { AssetPreview } from "./AssetPreview";
import { renderFilterPreview, renderTransitionFrames } from "./render/previewRenderers";
import { asset, deferred } from "./testLibrary";
import type { AssetRecord } from "./types";

vi.mock("./render/previewRenderers", () => ({
  FILTER_RENDERER_MARKER: "pixi-filters",
  renderTransitionFrames: vi.fn(),
  renderFilterPreview: vi.fn(),
}));
const transitionFrames = vi.mocked(renderTransitionFrames);
const filterPreview = vi.mocked(renderFilterPreview);

let bridge: ReturnType<typeof installFakeBridge>;
beforeEach(() => {
  bridge = installFakeBridge();
  transitionFrames.mockReset();
  filterPreview.mockReset();
});
afterEach(() => {
  cleanup();
  bridge.remove();
});

const media = (path: string) => `tolmira-file://localhost${path}`;
/** A picture is asked for as its small preview, under the file's own address. */
const picture = (path: string) => `${media(path)}?preview`;
const preview = (entry: AssetRecord) => render(<AssetPreview asset={entry} />).container.firstElementChild as HTMLElement;

describe("AssetPreview by kind", () => {
  it("shows the empty card without a preview path, whatever the kind", () => {
    const card = preview(asset("v", { type: "vfx", previewPath: null, technical: { filterClass: "GlitchFilter" } }));
    expect(card.className).toBe("asset-card__preview asset-card__preview--missing");
    expect(card.textContent).toBe("NO PREVIEWプレビューなし");
    expect(filterPreview).not.toHaveBeenCalled();
  });

  it.each([
    ["an image", { type: "image" }, "\u2068素材 a\u2069のプレビュー"],
    [
      "a collection's first frame",
      { type: "image", collection: { pattern: "f-*.png", frameCount: 3, duplicateContentAllowed: false } },
      "\u2068素材 a\u2069のコレクション先頭フレーム",
    ],
    ["a soul with an MP4 file", { type: "soul", technical: { mimeType: "video/mp4" }, previewPath: "/lib/public/souls/a.mp4" }, "\u2068素材 a\u2069のプレビュー"],
  ])("shows %s as a lazily loaded preview picture", (_, overrides, alt) => {
    const entry = asset("a", overrides as never);
    preview(entry);
    const image = screen.getByRole("img", { name: alt }) as HTMLImageElement;
    expect(image.getAttribute("src")).toBe(picture(entry.previewPath!));
    expect(image.getAttribute("loading")).toBe("lazy");
  });

  it("plays video and audio with controls, loading only their metadata", () => {
    const checksum = "0123456789abcdef".repeat(4);
    const { container } = render(
      <>
        <AssetPreview
          asset={asset("clip", {
            type: "video",
            technical: { format: "mp4" },
            previewPath: "/lib/public/videos/clip.mp4",
            checksum: { algorithm: "sha256", value: checksum },
          })}
        />
        <AssetPreview asset={asset("bell", { type: "sfx", technical: { format: "wav" }, previewPath: "/lib/public/sfx/bell.wav" })} />
      </>,
    );
    const video = container.querySelector("video")!;
    const audio = container.querySelector("audio")!;
    expect([video.getAttribute("src"), video.hasAttribute("controls"), video.getAttribute("preload"), video.getAttribute("aria-label")]).toEqual([
      media("/lib/public/videos/clip.mp4"),
      true,
      "metadata",
      "\u2068素材 clip\u2069のプレビュー",
    ]);
    // Until it plays, the clip shows its poster still, asked for under the record's checksum.
    expect(video.getAttribute("poster")).toBe(`${media("/lib/public/videos/clip.mp4")}?poster=${checksum}`);
    expect([audio.getAttribute("preload"), audio.getAttribute("aria-label")]).toEqual(["metadata", "\u2068素材 bell\u2069のプレビュー"]);
    expect(audio.parentElement?.className).toBe("asset-card__preview asset-card__preview--audio");
    expect(audio.parentElement?.querySelector(".audio-glyph")?.textContent).toBe("▥");
  });

  it("gives a clip no poster without a checksum of the record's form", () => {
    const { container } = render(<AssetPreview asset={asset("clip", { type: "video", technical: { format: "mp4" }, previewPath: "/lib/public/videos/clip.mp4" })} />);
    expect(container.querySelector("video")?.hasAttribute("poster")).toBe(false);
  });

  it("declares a font face for the file and writes the sample in it", () => {
    const card = preview(asset("noto.sans", { type: "font", technical: { format: "woff2" }, previewPath: '/lib/public/fonts/a"b).woff2' }));
    const face = card.querySelector("style")!.textContent!;
    expect(face).toContain('font-family:"asset-font-noto-sans"');
    expect(face).toContain('format("woff2")');
    expect(face).toContain("font-display:swap");
    // The path cannot close the quoted URL or the declaration.
    expect(face).toContain(`url("${media("/lib/public/fonts/a\\22 b).woff2")}")`);
    expect((card.querySelector(".font-sample") as HTMLElement).style.fontFamily).toContain("asset-font-noto-sans");
    expect(card.textContent).toContain("FONT SAMPLE");
  });

  it.each([
    ["a vfx without filter class", { id: "vfx-soft-glow", type: "vfx", technical: {} }, ".effect-scene.effect-soft-glow"],
    ["a transition without GL preset", { id: "transition-crossfade", type: "transition", technical: { renderer: "css" } }, ".transition-scene.effect-crossfade"],
    ["a font effect", { id: "font-effect-pop-in", type: "font_effect", technical: {} }, ".asset-card__preview--font-effect.effect-pop-in"],
    ["a motion element", { id: "m", type: "motion_element", technical: { motion: "Heart_Beat" } }, ".asset-card__preview--motion-element.motion-heart-beat"],
  ])("animates %s with its CSS class", (_, overrides, selector) => {
    const { container } = render(<AssetPreview asset={asset(overrides.id, overrides as never)} />);
    expect(container.querySelector(selector)).toBeTruthy();
    expect(container.querySelector(".asset-card__preview--effect")).toBeTruthy();
  });

  it("gives the font-effect characters the animation set's classes only with a css class", () => {
    const { container, rerender } = render(<AssetPreview asset={asset("font-effect-x", { type: "font_effect", technical: { cssClass: "puffIn" } })} />);
    expect(Array.from(container.querySelectorAll(".font-effect-sample span"), (span) => `${span.textContent}:${span.className}`)).toEqual([
      "伝:magictime puffIn",
      "え:magictime puffIn",
      "る:magictime puffIn",
    ]);
    rerender(<AssetPreview asset={asset("font-effect-x", { type: "font_effect", technical: { cssClass: "" } })} />);
    expect(container.querySelector(".magictime")).toBeNull();
  });

  it("draws the motion element's art on its stage with a halo and three particles", () => {
    const card = preview(asset("m", { type: "motion_element", technical: {} }));
    expect(card.className).toContain("motion-gentle-pop");
    expect(card.querySelectorAll(".motion-element__halo")).toHaveLength(1);
    expect(card.querySelectorAll(".motion-element__particle")).toHaveLength(3);
    expect(card.querySelector("img.motion-element__art")?.getAttribute("src")).toBe(picture("/lib/public/images/m.png"));
  });

  it.each([
    ["an image", { type: "image" }],
    ["a collection's first frame", { type: "image", collection: { pattern: "f-*.png", frameCount: 3, duplicateContentAllowed: false } }],
    ["a motion element", { type: "motion_element", technical: {} }],
  ])("shows %s that the shell refuses as the empty card, and asks again for another picture", (_, overrides) => {
    const entry = asset("a", overrides as never);
    const { container, rerender } = render(<AssetPreview asset={entry} />);
    fireEvent.error(container.querySelector("img")!);
    const card = container.firstElementChild as HTMLElement;
    expect(card.className).toBe("asset-card__preview asset-card__preview--missing");
    expect(card.textContent).toBe("NO PREVIEWプレビューなし");
    rerender(<AssetPreview asset={{ ...entry, previewPath: "/lib/public/images/other.png" }} />);
    expect(container.querySelector("img")?.getAttribute("src")).toBe(picture("/lib/public/images/other.png"));
  });

  it("says when a kind has no preview", () => {
    expect(preview(asset("p", { type: "character", technical: { format: "psd" } })).textContent).toBe("未対応のプレビュー");
  });
});

function fetchAnswering(answer: (url: string) => Response | Promise<Response>) {
  const fetch = vi.fn((url: string) => Promise.resolve(answer(url)));
  vi.stubGlobal("fetch", fetch);
  return fetch;
}
const presetAnswer = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });
const transition = () =>
  asset("transition-wipe", { type: "transition", label: "ワイプ", technical: { renderer: "gl-transition" }, previewPath: "/lib/public/transitions/wipe.json" });

describe("GL transition previews", () => {
  it("fetches the preset, queues the render and plays the frames every 120 ms", async () => {
    const interval = vi.spyOn(window, "setInterval");
    const fetch = fetchAnswering(() => presetAnswer({ shader: "vec4 transition(vec2 uv){return getToColor(uv);}", parameters: { strength: 0.4 } }));
    transitionFrames.mockResolvedValue(Array.from({ length: 12 }, (_, index) => `data:image/jpeg;base64,${index}`));
    const card = preview(transition());
    expect(card.getAttribute("aria-label")).toBe("\u2068ワイプ\u2069を適用したトランジションプレビュー");
    expect([card.dataset.effect, card.dataset.renderer]).toEqual(["wipe", "gl-transition"]);
    expect(card.textContent).toBe("COMPILING");
    await waitFor(() => expect(card.querySelector("img")).toBeTruthy());
    expect(fetch.mock.calls[0]?.[0]).toBe(media("/lib/public/transitions/wipe.json"));
    expect(transitionFrames).toHaveBeenCalledWith("vec4 transition(vec2 uv){return getToColor(uv);}", { strength: 0.4 });
    // The loop moves on through the frames in order and comes round again.
    const seen = new Set<string>();
    await waitFor(
      () => {
        seen.add(card.querySelector("img")!.getAttribute("src")!);
        expect(seen.size).toBeGreaterThanOrEqual(3);
      },
      { interval: 40 },
    );
    expect([...seen].every((src) => /^data:image\/jpeg;base64,\d+$/.test(src))).toBe(true);
    expect(interval.mock.calls.map(([, delay]) => delay)).toContain(120);
  });

  it("stays on the first frame when the system asks for reduced motion", async () => {
    vi.stubGlobal("matchMedia", (query: string) => ({ matches: query === "(prefers-reduced-motion: reduce)", addEventListener() {}, removeEventListener() {} }));
    fetchAnswering(() => presetAnswer({ shader: "x" }));
    transitionFrames.mockResolvedValue(["data:0", "data:1", "data:2"]);
    const card = preview(transition());
    await waitFor(() => expect(card.querySelector("img")).toBeTruthy());
    await new Promise((resolve) => setTimeout(resolve, 400));
    expect(card.querySelector("img")?.getAttribute("src")).toBe("data:0");
    expect(transitionFrames).toHaveBeenCalledWith("x", {});
  });

  it.each([
    ["a preset that answers 404", () => new Response("not found", { status: 404 }), "Unable to load transition preset (404)"],
    ["a preset without shader", () => presetAnswer({ parameters: {} }), "Transition preset is missing shader source"],
  ])("shows the error of %s inside the card", async (_, answer, message) => {
    fetchAnswering(answer);
    const card = preview(transition());
    await waitFor(() => expect(card.textContent).toBe(message));
    expect(card.querySelector(".effect-preview__status")?.getAttribute("title")).toBe(message);
    expect(transitionFrames).not.toHaveBeenCalled();
  });

  it("aborts the preset fetch when the card goes, and drops the late result", async () => {
    const answer = deferred<Response>();
    let signal: AbortSignal | undefined;
    vi.stubGlobal(
      "fetch",
      vi.fn((_url: string, init: RequestInit) => {
        signal = init.signal ?? undefined;
        return answer.promise;
      }),
    );
    const { unmount } = render(<AssetPreview asset={transition()} />);
    await waitFor(() => expect(signal).toBeDefined());
    unmount();
    expect(signal?.aborted).toBe(true);
    await act(async () => answer.resolve(presetAnswer({ shader: "x" })));
    expect(transitionFrames).not.toHaveBeenCalled();
  });

  it("waits until the card comes near the viewport", async () => {
    const observers: { callback: IntersectionObserverCallback; options?: IntersectionObserverInit }[] = [];
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        constructor(callback: IntersectionObserverCallback, options?: IntersectionObserverInit) {
          observers.push({ callback, options });
        }
        observe() {}
        disconnect() {}
      },
    );
    const fetch = fetchAnswering(() => presetAnswer({ shader: "x" }));
    transitionFrames.mockResolvedValue(["data:0"]);
    const card = preview(transition());
    expect(card.textContent).toBe("TRANSITION PREVIEW");
    expect(observers[0]?.options?.rootMargin).toBe("180px");
    expect(fetch).not.toHaveBeenCalled();
    act(() => observers[0]!.callback([{ isIntersecting: true } as IntersectionObserverEntry], {} as IntersectionObserver));
    await waitFor(() => expect(card.querySelector("img")?.getAttribute("src")).toBe("data:0"));
  });
});

describe("VFX filter previews", () => {
  const vfx = (technical: Record<string, unknown>) => asset("vfx-glitch", { type: "vfx", label: "グリッチ", technical, previewPath: "/lib/public/vfx/glitch.json" });

  it("queues the filter with the asset's parameters and shows the picture", async () => {
    filterPreview.mockResolvedValue("data:image/png;base64,AA");
    const card = preview(vfx({ filterClass: "GlitchFilter", parameters: { slices: 6 } }));
    expect(card.getAttribute("aria-label")).toBe("\u2068グリッチ\u2069を適用したVFXプレビュー");
    expect([card.dataset.effect, card.dataset.renderer]).toEqual(["glitch", "pixi-filters"]);
    expect(card.textContent).toBe("RENDERING");
    await waitFor(() => expect(card.querySelector("img")?.getAttribute("src")).toBe("data:image/png;base64,AA"));
    expect(filterPreview).toHaveBeenCalledWith("GlitchFilter", { slices: 6 });
  });

  it("shows the renderer's error, naming a filter class the collection lacks", async () => {
    filterPreview.mockRejectedValue(new Error('Filter class "NoSuchFilter" is not available'));
    const card = preview(vfx({ filterClass: "NoSuchFilter" }));
    await waitFor(() => expect(card.textContent).toBe('Filter class "NoSuchFilter" is not available'));
  });
});

describe("AssetCard", () => {
  it("shows the type, scope, licence, summary and at most three tags", () => {
    const onOpen = vi.fn();
    const entry = asset("bgm", {
      type: "music",
      label: "夜のBGM",
      tags: ["夜", "ジャズ", "落ち着き", "店内", "秋"],
      technical: { durationSeconds: 9.96, sampleRate: 44100, channels: 2, format: "mp3" },
      provenance: { sourceType: "licensed", source: "x", licenseStatus: "review_required" },
    });
    const { container } = render(<AssetCard asset={entry} scope="original" onOpen={onOpen} />);
    const card = container.querySelector("article")!;
    expect(card.className).toBe("asset-card asset-card--music");
    expect(card.querySelector(".asset-card__type")?.textContent).toBe("BGM");
    expect(card.querySelector(".scope-chip")?.className).toBe("pill scope-chip scope-chip--original");
    expect(card.querySelector(".license-chip")?.className).toBe("pill license-chip license-chip--review_required");
    expect(card.querySelector(".license-chip")?.textContent).toBe("権利要確認");
    expect(card.querySelector(".asset-card__technical")?.textContent).toBe("10.0秒 / 44100 Hz / 2ch");
    expect(Array.from(card.querySelectorAll(".asset-card__tags li"), (tag) => tag.textContent)).toEqual(["夜", "ジャズ", "落ち着き", "+2"]);
    screen.getByRole("button", { name: "\u2068夜のBGM\u2069の詳細を開く" }).click();
    expect(onOpen).toHaveBeenCalledWith(entry);
  });

  it("keeps class modifiers from asset data safe", () => {
    const entry = asset("x", { type: 'odd type"><b', provenance: { sourceType: "", source: "", licenseStatus: "Unknown Status" } });
    const { container } = render(<AssetCard asset={entry} scope="common" onOpen={() => undefined} />);
    expect(container.querySelector("article")?.className).toBe("asset-card asset-card--odd-type---b");
    expect(container.querySelector(".license-chip")?.textContent).toBe("Unknown Status");
    expect(container.querySelector(".scope-chip")?.textContent).toBe("共通素材");
  });
});
