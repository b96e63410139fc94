import type { BlueprintItem } from "../../blueprint";
import { formatTimecode } from "../../../shell/timecode";

// What the renderer applies to these sounds today; shown for reference, never stored.
const fixedSettings = {
  se: { group: "音声プロパティ", fadeIn: "40 ms", fadeOut: "120 ms", volume: "-2.0 dB", last: ["パン", "中央"] },
  bgm: { group: "現在の設計", fadeIn: "800 ms", fadeOut: "1,200 ms", volume: "-18 dB", last: ["ダッキング", "音声優先"] },
} as const;

export function AudioSettingsTable({ item, kind }: { item: BlueprintItem; kind: keyof typeof fixedSettings }) {
  const settings = fixedSettings[kind];
  const rows: [string, string][] = [
    ["開始 / 終了", `${formatTimecode(item.startMs)} / ${formatTimecode(item.endMs)}`],
    ["フェードイン", settings.fadeIn],
    ["フェードアウト", settings.fadeOut],
    ["音量", settings.volume],
    [settings.last[0], settings.last[1]],
  ];
  return (
    <section className="blueprint-audio-settings" aria-label={settings.group}>
      <h4 className="blueprint-panel-subtitle">{settings.group}</h4>
      <table>
        <tbody>
          {rows.map(([name, value]) => (
            <tr key={name}>
              <th scope="row">{name}</th>
              <td>{value}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}
