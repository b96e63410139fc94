import { vi } from "vitest";
import type { TolmiraBridge } from "./bridge";

/** Installs a recording stand-in for the desktop shell's bridge; `answer` decides each reply. */
export function installFakeBridge(answer: (cmd: string, args?: object) => unknown = () => null) {
  const calls: { cmd: string; args: object | undefined }[] = [];
  const bridge: TolmiraBridge = {
    invoke: vi.fn(async (cmd: string, args?: object) => {
      calls.push({ cmd, args });
      return answer(cmd, args);
    }),
    convertFileSrc: (path: string) => `tolmira-file://localhost${path}`,
    windowLabel: "main",
  };
  window.__TOLMIRA__ = bridge;
  return { bridge, calls, remove: () => delete window.__TOLMIRA__ };
}

/** A promise whose settlement the test decides. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
