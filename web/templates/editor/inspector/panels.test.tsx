import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createDefaultBlueprint, defaultStickerStyle, templateForItem, type BlueprintItem, type BlueprintTemplate, type StickerStyle } from "../../blueprint";
import { DisplayPeriodPanel } from "./DisplayPeriodPanel";
import { NumberField } from "./NumberField";
import { SpeechPanel } from "./SpeechPanel";
import { StickerForm } from "./StickerForm";
import { TemplatePanel } from "./TemplatePanel";

afterEach(cleanup);

const sample = createDefaultBlueprint("korvena");
const sampleItem = (id: string): BlueprintItem => {
  const item = sample.timeline.flatMap((track) => track.items).find((candidate) => candidate.id === id);
  if (!item) throw new Error(`no item ${id}`);
  return item;
};

describe("display period", () => {
  it("shows an item without a mode as a fixed interval and sends the chosen mode", () => {
    const onChange = vi.fn();
    const { durationMode: _none, ...item } = sampleItem("se-01");
    render(<DisplayPeriodPanel item={item} durationMs={32000} onChange={onChange} />);
    expect(screen.getByRole("button", { name: "指定区間" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByText("00:01.18 — 00:01.70")).toBeTruthy();
    // The pressed choice is the mode already: pressing it sends nothing.
    fireEvent.click(screen.getByRole("button", { name: "指定区間" }));
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "最初から最後まで" }));
    expect(onChange.mock.calls).toEqual([["full-video"]]);
  });

  it("shows a full-video item over the whole video", () => {
    render(<DisplayPeriodPanel item={sampleItem("bgm-01")} durationMs={32000} onChange={() => {}} />);
    expect(screen.getByLabelText("表示期間").className).toContain("is-full-video");
    expect(screen.getByText("動画全尺")).toBeTruthy();
  });
});

describe("template panel", () => {
  function Harness({ onTemplate }: { onTemplate(template: BlueprintTemplate): void }) {
    const item = sampleItem("text-hook");
    const [template, setTemplate] = useState(() => templateForItem(sample, item)!);
    return (
      <TemplatePanel
        template={template}
        onChange={(next) => {
          onTemplate(next);
          setTemplate(next);
        }}
      />
    );
  }

  it("keeps what is typed into the labels while the field has the focus", () => {
    const onTemplate = vi.fn();
    render(<Harness onTemplate={onTemplate} />);
    const labels = screen.getByLabelText("テンプレートのメタデータラベル") as HTMLInputElement;
    fireEvent.focus(labels);
    fireEvent.change(labels, { target: { value: "hook, intro ,, cta," } });
    expect(labels.value).toBe("hook, intro ,, cta,");
    expect(onTemplate.mock.lastCall?.[0].usage.labels).toEqual(["hook", "intro", "cta"]);
    fireEvent.blur(labels);
    expect(labels.value).toBe("hook, intro, cta");
  });

  it("stores a line count of 0 as 1, set by hand", () => {
    const onTemplate = vi.fn();
    render(<Harness onTemplate={onTemplate} />);
    fireEvent.change(screen.getByLabelText("テンプレートの最大行数"), { target: { value: "0" } });
    expect(onTemplate.mock.lastCall?.[0].defaults.textCapacity).toMatchObject({ maxLines: 1, measurementBasis: "manual" });
    expect(screen.getByText(/^教師動画では \d+文字。/)).toBeTruthy();
    expect(screen.getByText(/生成動画では \d+ 項目を必要に応じて微調整します。/)).toBeTruthy();
  });
});

describe("speech panel", () => {
  it("shows an unset speaker and a speech never compared", () => {
    render(<SpeechPanel item={sampleItem("speech-hook")} />);
    expect(screen.getByText("話者").nextElementSibling?.textContent).toBe("未設定");
    expect(screen.getByText("役割").nextElementSibling?.textContent).toBe("冒頭フック");
    expect(screen.getByText("発話形式").nextElementSibling?.textContent).toBe("本人のオンカメラ音声");
    expect(screen.getByText("長さ").nextElementSibling?.textContent).toBe("4.10秒");
    expect(screen.getByText("未比較")).toBeTruthy();
  });

  it("shows the invariance found across the teacher videos", () => {
    const item = {
      ...sampleItem("speech-hook"),
      invariance: { detected: { level: "semi-fixed" as const, occurrence: { minCount: 1, maxCount: 2 }, confidence: 0.834 } },
    };
    render(<SpeechPanel item={item} />);
    expect(screen.getByText("半固定")).toBeTruthy();
    expect(screen.getByText("出現 1〜2回 · 信頼度 83%")).toBeTruthy();
  });
});

describe("fields", () => {
  it("hand a typed number on without clamping, and nothing for a blank field", () => {
    const onChange = vi.fn();
    render(<NumberField label="X" value={10} min={0} max={100} onChange={onChange} />);
    const field = screen.getByLabelText("X");
    fireEvent.change(field, { target: { value: "250" } });
    fireEvent.change(field, { target: { value: "" } });
    expect(onChange.mock.calls).toEqual([[250]]);
  });
});

describe("sticker form", () => {
  function Harness({ initial, onSticker }: { initial: StickerStyle; onSticker(sticker: StickerStyle): void }) {
    const [sticker, setSticker] = useState(initial);
    return (
      <StickerForm
        sticker={sticker}
        onChange={(next) => {
          onSticker(next);
          setSticker(next);
        }}
      />
    );
  }

  it("offers the fields of the chosen shape", () => {
    const onSticker = vi.fn();
    render(<Harness initial={defaultStickerStyle("shape", "rectangle")} onSticker={onSticker} />);
    expect(screen.getByLabelText("角丸")).toBeTruthy();
    expect(screen.queryByLabelText("頂点数")).toBeNull();
    fireEvent.change(screen.getByLabelText("図形"), { target: { value: "polygon" } });
    expect(onSticker.mock.lastCall?.[0]).toMatchObject({ shape: "polygon", sides: 6 });
    expect(screen.queryByLabelText("角丸")).toBeNull();
    fireEvent.change(screen.getByLabelText("頂点数"), { target: { value: "7.6" } });
    expect(onSticker.mock.lastCall?.[0].sides).toBe(8);
    fireEvent.change(screen.getByLabelText("重なり順"), { target: { value: "3.4" } });
    expect(onSticker.mock.lastCall?.[0].zIndex).toBe(3);
    expect(screen.getByRole("img", { name: "ステッカーのプレビュー" }).textContent).toContain("多角形");
  });

  it("shows no shape field for an asset", () => {
    render(<Harness initial={defaultStickerStyle("asset")} onSticker={() => {}} />);
    expect(screen.queryByLabelText("図形")).toBeNull();
    expect(screen.getByRole("img", { name: "ステッカーのプレビュー" }).textContent).toContain("asset800 × 360 px · レイヤー 10");
  });
});
