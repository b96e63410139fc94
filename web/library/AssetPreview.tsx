import { useState } from "react";
import "magic.css/dist/magic.min.css";
import "./AssetPreview.css";
import "./effectPreviews.css";
import { convertFileSrc, posterImageSrc, previewImageSrc } from "../shell/bridge";
import { DataText } from "../shell/DataText";
import { isolatedText } from "../shell/textFromData";
import { effectClassOf, fontFamilyOf, fontFormatOf, motionClassOf, previewKindOf, technicalOf } from "./assets";
import { FilterPreview, TransitionPreview } from "./RuntimePreviews";
import type { AssetRecord } from "./types";

const PREVIEW = "asset-card__preview";
/** Previews animated by CSS; reduced motion turns their animations into a still picture. */
const CSS_EFFECT = `${PREVIEW} ${PREVIEW}--effect`;

function nonEmptyText(value: unknown): string | undefined {
  return typeof value === "string" && value.trim() !== "" ? value : undefined;
}

/** A value inside a double-quoted CSS string: the URL cannot end the string or the style element. */
function cssString(value: string): string {
  return `"${value.replace(/[\\"<>\n\r\f]/g, (character) => `\\${character.codePointAt(0)!.toString(16)} `)}"`;
}

function MissingPreview({ title, note }: { title: string; note?: string }) {
  return (
    <div className={`${PREVIEW} ${PREVIEW}--missing`}>
      <span className="asset-card__preview-title">{title}</span>
      {note !== undefined && <span className="asset-card__preview-note">{note}</span>}
    </div>
  );
}

/** The card of an asset without a preview, or whose picture the shell would not show. */
function NoPreview() {
  return <MissingPreview title="NO PREVIEW" note="プレビューなし" />;
}

/**
 * Whether the picture at `src` failed to load: the shell answers a picture it will not show (one too
 * large, of too many scans or too slow to decode) with an error instead of the file. Asking for
 * another address starts afresh.
 */
function usePictureError(src: string): { failed: boolean; onError: () => void } {
  const [failedSrc, setFailedSrc] = useState<string | undefined>(undefined);
  return { failed: failedSrc === src, onError: () => setFailedSrc(src) };
}

function PicturePreview({ src, alt }: { src: string; alt: string }) {
  const { failed, onError } = usePictureError(src);
  if (failed) return <NoPreview />;
  return (
    <div className={PREVIEW}>
      <img src={src} alt={alt} loading="lazy" onError={onError} />
    </div>
  );
}

function FontPreview({ asset, url }: { asset: AssetRecord; url: string }) {
  const family = fontFamilyOf(asset);
  const face = `@font-face{font-family:${cssString(family)};src:url(${cssString(url)}) format(${cssString(fontFormatOf(asset))});font-display:swap}`;
  return (
    <div className={`${PREVIEW} ${PREVIEW}--font`}>
      <style>{face}</style>
      <p className="font-sample" style={{ fontFamily: `${cssString(family)}, sans-serif` }}>
        あいう
        <br />
        Aa 123
      </p>
      <span className="asset-card__preview-note">FONT SAMPLE</span>
    </div>
  );
}

function EffectScene({ asset }: { asset: AssetRecord }) {
  return (
    <div className={`${CSS_EFFECT} ${PREVIEW}--vfx`}>
      <div className={`effect-scene ${effectClassOf(asset)}`} aria-hidden="true">
        <span className="effect-scene__sun" />
        <span className="effect-scene__subject" />
        <span className="effect-scene__ground" />
        <span className="effect-layer" />
      </div>
    </div>
  );
}

function TransitionPanels({ asset }: { asset: AssetRecord }) {
  return (
    <div className={`${CSS_EFFECT} ${PREVIEW}--transition`}>
      <div className={`transition-scene ${effectClassOf(asset)}`} aria-hidden="true">
        <span className="transition-scene__panel transition-scene__panel--from">01</span>
        <span className="transition-scene__panel transition-scene__panel--to">02</span>
      </div>
    </div>
  );
}

function FontEffectPreview({ asset }: { asset: AssetRecord }) {
  const cssClass = nonEmptyText(technicalOf(asset).cssClass);
  return (
    <div className={`${CSS_EFFECT} ${PREVIEW}--font-effect ${effectClassOf(asset)}`}>
      <p className="font-effect-sample" aria-hidden="true">
        {["伝", "え", "る"].map((character) => (
          <span key={character} className={cssClass !== undefined ? `magictime ${cssClass}` : undefined}>
            {character}
          </span>
        ))}
      </p>
      <span className="font-effect-accent" aria-hidden="true" />
      <span className="asset-card__preview-note">
        <DataText text={asset.label} />
      </span>
    </div>
  );
}

function MotionElementPreview({ asset, url }: { asset: AssetRecord; url: string }) {
  const { failed, onError } = usePictureError(url);
  if (failed) return <NoPreview />;
  return (
    <div className={`${CSS_EFFECT} ${PREVIEW}--motion-element ${motionClassOf(asset)}`}>
      <div className="motion-element__stage">
        <span className="motion-element__halo" aria-hidden="true" />
        <img className="motion-element__art" src={url} alt={`${isolatedText(asset.label)}のプレビュー`} loading="lazy" onError={onError} />
        {[1, 2, 3].map((particle) => (
          <span key={particle} className={`motion-element__particle motion-element__particle--${particle}`} aria-hidden="true" />
        ))}
      </div>
    </div>
  );
}

/** The live preview of one asset, chosen by its preview kind. */
export function AssetPreview({ asset }: { asset: AssetRecord }) {
  const { previewPath } = asset;
  if (previewPath === null || previewPath === "") return <NoPreview />;
  const url = convertFileSrc(previewPath);
  // Pictures come as their small previews; media that play, fonts and presets as the files.
  const picture = previewImageSrc(previewPath);
  const technical = technicalOf(asset);
  switch (previewKindOf(asset)) {
    case "collection-image":
      return <PicturePreview src={picture} alt={`${isolatedText(asset.label)}のコレクション先頭フレーム`} />;
    case "image":
      return <PicturePreview src={picture} alt={`${isolatedText(asset.label)}のプレビュー`} />;
    case "video":
      return (
        <div className={PREVIEW}>
          {/* A phone's portrait clip is drawn unturned until it plays: its poster, made turned, stands in until then. */}
          <video
            src={url}
            poster={posterImageSrc(previewPath, asset.checksum.value)}
            controls
            preload="metadata"
            aria-label={`${isolatedText(asset.label)}のプレビュー`}
          />
        </div>
      );
    case "audio":
      return (
        <div className={`${PREVIEW} ${PREVIEW}--audio`}>
          <span className="audio-glyph" aria-hidden="true">
            ▥
          </span>
          <audio src={url} controls preload="metadata" aria-label={`${isolatedText(asset.label)}のプレビュー`} />
        </div>
      );
    case "font":
      return <FontPreview asset={asset} url={url} />;
    case "vfx": {
      const filterClass = nonEmptyText(technical.filterClass);
      return filterClass !== undefined ? <FilterPreview asset={asset} filterClass={filterClass} /> : <EffectScene asset={asset} />;
    }
    case "transition":
      return technical.renderer === "gl-transition" ? <TransitionPreview asset={asset} previewPath={previewPath} /> : <TransitionPanels asset={asset} />;
    case "font-effect":
      return <FontEffectPreview asset={asset} />;
    case "motion-element":
      return <MotionElementPreview asset={asset} url={picture} />;
    case "unsupported":
      return <MissingPreview title="未対応のプレビュー" />;
  }
}
