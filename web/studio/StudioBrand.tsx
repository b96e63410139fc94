import "./StudioBrand.css";

/** The mark and word mark of the workspace header and of the join and loading screens. */
export function StudioBrand({ className = "tolmira-studio__brand" }: { className?: string }) {
  return (
    <div className={className}>
      <span className="tolmira-studio__mark" aria-hidden="true">
        T
      </span>
      <span className="tolmira-studio__wordmark">
        <span className="tolmira-studio__name">TOLMIRA</span>
        <span className="tolmira-studio__product">Studio</span>
      </span>
    </div>
  );
}
