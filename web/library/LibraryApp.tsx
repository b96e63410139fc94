// Stand-in until the library workspace is written; the main window mounts it by this name.
export function LibraryApp() {
  return <main data-window="library">ライブラリワークスペース</main>;
}
