import "./AssetCard.css";
import { DataText } from "../shell/DataText";
import { isolatedText } from "../shell/textFromData";
import { Pill } from "../shell/Pill";
import { assetTypeLabelOf, licenseLabelOf, technicalSummaryOf } from "./assets";
import { AssetPreview } from "./AssetPreview";
import type { AssetRecord } from "./types";

export type AssetScope = "common" | "original";

const SHOWN_TAGS = 3;

/** Type and licence texts come from asset data; as class modifiers they keep only safe characters. */
function modifierOf(text: string): string {
  return text.toLowerCase().replace(/[^a-z0-9_-]/g, "-");
}

export function AssetCard({ asset, scope, onOpen }: { asset: AssetRecord; scope: AssetScope; onOpen: (asset: AssetRecord) => void }) {
  const licenseStatus = asset.provenance?.licenseStatus ?? "";
  const tags = Array.isArray(asset.tags) ? asset.tags : [];
  const hiddenTags = tags.length - SHOWN_TAGS;
  return (
    <article className={`asset-card asset-card--${modifierOf(asset.type)}`} data-asset-id={asset.id}>
      <AssetPreview asset={asset} />
      <div className="asset-card__body">
        <div className="asset-card__meta">
          <span className="asset-card__type">
            <DataText text={assetTypeLabelOf(asset.type)} />
          </span>
          <Pill className={`scope-chip scope-chip--${scope}`}>{scope === "common" ? "共通素材" : "独自素材"}</Pill>
          <Pill className={`license-chip license-chip--${modifierOf(licenseStatus)}`}>
            <DataText text={licenseLabelOf(licenseStatus)} />
          </Pill>
        </div>
        <button type="button" className="asset-card__detail-trigger" aria-label={`${isolatedText(asset.label)}の詳細を開く`} onClick={() => onOpen(asset)}>
          <strong>
            <DataText text={asset.label} />
          </strong>
          <span>
            <DataText text={asset.description} whole />
          </span>
        </button>
        <p className="asset-card__technical">{technicalSummaryOf(asset)}</p>
        {tags.length > 0 && (
          <ul className="asset-card__tags">
            {tags.slice(0, SHOWN_TAGS).map((tag, index) => (
              <li key={`${index}:${tag}`}>
                <DataText text={tag} />
              </li>
            ))}
            {hiddenTags > 0 && <li className="asset-card__tag-count">+{hiddenTags}</li>}
          </ul>
        )}
      </div>
    </article>
  );
}
