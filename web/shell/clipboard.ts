/**
 * Puts a text on the clipboard. The clipboard API where the web view has one and lets the page
 * write; otherwise (no API, or a refused write) the document's copy command on a hidden text area.
 * Rejects with the error "clipboard_unavailable" when neither way copied the text.
 */
export async function copyText(text: string): Promise<void> {
  const clipboard = typeof navigator === "undefined" ? undefined : navigator.clipboard;
  if (clipboard && typeof clipboard.writeText === "function") {
    try {
      await clipboard.writeText(text);
      return;
    } catch {
      // refused (no user gesture, no permission): the copy command may still work
    }
  }
  copyWithCommand(text);
}

function copyWithCommand(text: string) {
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.setAttribute("aria-hidden", "true");
  area.style.position = "fixed";
  area.style.top = "0";
  area.style.left = "-9999px";
  area.style.opacity = "0";
  const focused = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  document.body.appendChild(area);
  let copied = false;
  try {
    // The command copies the document's selection, which a text area holds only while focused.
    area.focus();
    area.select();
    // The deprecated command is the one way left when the clipboard API is missing.
    copied = typeof document.execCommand === "function" && document.execCommand("copy");
  } finally {
    area.remove();
    focused?.focus();
  }
  // The views word the failure themselves; the code tells them which one it was.
  if (!copied) throw new Error("clipboard_unavailable");
}
