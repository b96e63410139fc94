// Stand-in until the AI chat window is written; its window mounts it by this name.
export function AiChatWindow() {
  return <main data-window="ai-chat">AIチャットウィンドウ</main>;
}
