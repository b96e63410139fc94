import { useId, useState } from "react";
import type { BlueprintTemplate, ContentMode, TemplateRole } from "../../blueprint";
import { ChoiceField } from "./ChoiceField";
import { NumberField } from "./NumberField";
import { contentModes, templateRoles, templateWithCapacity, templateWithLabels, templateWithUsage, type CapacityField } from "./templateEdits";
import "./inspector.css";

export interface TemplatePanelProps {
  template: BlueprintTemplate;
  onChange(template: BlueprintTemplate): void;
}

const capacityFields: readonly { field: CapacityField; label: string; accessibleLabel: string; max?: number }[] = [
  { field: "maxCharacters", label: "合計文字数", accessibleLabel: "テンプレートの許容文字数" },
  { field: "maxCharactersPerLine", label: "1行の文字数", accessibleLabel: "テンプレートの1行の許容文字数" },
  { field: "maxLines", label: "最大行数", accessibleLabel: "テンプレートの最大行数", max: 12 },
];

export function TemplatePanel({ template, onChange }: TemplatePanelProps) {
  // What is being typed into the labels field stays there while it has the focus; the template
  // holds the parsed list.
  const [labelsTyping, setLabelsTyping] = useState<string | undefined>(undefined);
  const id = useId();
  const capacity = template.defaults.textCapacity;
  const labels = template.usage.labels ?? [];
  return (
    <section className="blueprint-template-panel" aria-label="編集テンプレート">
      <p className="blueprint-panel-kicker">REUSABLE TEMPLATE</p>
      <h3 className="blueprint-panel-title">{template.name}</h3>
      <div className="blueprint-field">
        <label htmlFor={`${id}-when`}>どういう時に使うか</label>
        <input
          id={`${id}-when`}
          type="text"
          aria-label="テンプレートの使用条件"
          value={template.usage.whenToUse ?? ""}
          onChange={(event) => onChange(templateWithUsage(template, { whenToUse: event.target.value }))}
        />
      </div>
      <div className="blueprint-field-grid">
        <ChoiceField<TemplateRole>
          label="用途"
          accessibleLabel="テンプレートの用途"
          value={template.usage.role}
          choices={templateRoles}
          onChange={(role) => onChange(templateWithUsage(template, { role }))}
        />
        <ChoiceField<ContentMode>
          label="文言・素材"
          accessibleLabel="テンプレートの文言の扱い"
          value={template.usage.contentMode}
          choices={contentModes}
          onChange={(contentMode) => onChange(templateWithUsage(template, { contentMode }))}
        />
      </div>
      <div className="blueprint-field">
        <label htmlFor={`${id}-labels`}>メタデータラベル</label>
        <input
          id={`${id}-labels`}
          type="text"
          aria-label="テンプレートのメタデータラベル"
          value={labelsTyping ?? labels.join(", ")}
          onChange={(event) => {
            setLabelsTyping(event.target.value);
            onChange(templateWithLabels(template, event.target.value));
          }}
          onBlur={() => setLabelsTyping(undefined)}
        />
        {labels.length > 0 && (
          <ul className="blueprint-chip-list">
            {labels.map((label, index) => (
              <li key={`${label}-${index}`}>{label}</li>
            ))}
          </ul>
        )}
      </div>
      {capacity !== undefined && (
        <fieldset className="blueprint-field-group blueprint-capacity">
          <legend>テロップ表示容量</legend>
          <div className="blueprint-field-grid blueprint-field-grid--three">
            {capacityFields.map(({ field, label, accessibleLabel, max }) => (
              <NumberField
                key={field}
                label={label}
                accessibleLabel={accessibleLabel}
                value={capacity[field]}
                min={1}
                max={max}
                onChange={(typed) => onChange(templateWithCapacity(template, field, typed))}
              />
            ))}
          </div>
          <p className="blueprint-panel-note">教師動画では {capacity.preferredCharacters}文字。超過時は改行し、収まらなければ次のテロップへ分割します。</p>
        </fieldset>
      )}
      <p className="blueprint-panel-note">解析済みプロパティを初期値として適用し、生成動画では {template.adjustableProperties.length} 項目を必要に応じて微調整します。</p>
    </section>
  );
}
