import "./TeacherVideoEditorSpike.css";

// Stand-in for the template editor module. It stays a separate lazy chunk with its own style sheet
// so the page keeps the shape the real editor needs: nothing of it in the main module.
export default function TeacherVideoEditorSpike() {
  return <p className="template-editor-placeholder">テンプレートエディタウィンドウ</p>;
}
