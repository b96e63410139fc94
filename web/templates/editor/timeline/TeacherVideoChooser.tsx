import { useId } from "react";

/** The placeholder where a teacher video would play: choosing a file makes it the teacher video. */
export function TeacherVideoChooser({ onChoose }: { onChoose(file: File): void }) {
  const id = useId();
  return (
    <label className="blueprint-video-chooser" htmlFor={id}>
      <input
        id={id}
        type="file"
        accept="video/*"
        onChange={(event) => {
          const file = event.target.files?.[0];
          if (file) onChoose(file);
          event.target.value = "";
        }}
      />
      <strong>教師動画を読み込む</strong>
      <span>MP4 / MOV / WebM</span>
    </label>
  );
}
