// The desktop shell's page scripts replace the page's dialogs: `alert` shows a native message and
// returns at once, `confirm` opens a native dialog and answers later. These declarations make the
// checker see that promise, so treating the answer as a boolean is a type error.
export {};

declare global {
  interface Window {
    confirm(message?: string): Promise<boolean>;
  }
  function confirm(message?: string): Promise<boolean>;
}
