import { ScriptWorkflowView } from "../script/ScriptWorkflowView";
import { TemplateEditorWindow, type TemplateEditorWindowProps } from "../templates/TemplateEditorWindow";

/** The template editor window, with the script workflow as its script section. */
export function TemplateEditorFrame(props: Omit<TemplateEditorWindowProps, "scriptSection">) {
  return <TemplateEditorWindow {...props} scriptSection={({ root, account }) => <ScriptWorkflowView root={root} account={account} />} />;
}
