import "./EmptySheet.css";

export function EmptySheet({ text }: { text: string }) {
  return (
    <div className="empty-sheet">
      <div className="empty-sheet__frame" aria-hidden="true" />
      <p>{text}</p>
    </div>
  );
}
