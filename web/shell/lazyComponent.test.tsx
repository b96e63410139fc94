import { render, screen } from "@testing-library/react";
import { Component, type ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { lazyComponent, ModuleLoadError, preloadAfterFrame } from "./lazyComponent";

class Catch extends Component<{ children: ReactNode }, { error?: unknown }> {
  override state: { error?: unknown } = {};
  static getDerivedStateFromError(error: unknown) {
    return { error };
  }
  override render() {
    const { error } = this.state;
    if (error === undefined) return this.props.children;
    return <p role="alert">{error instanceof ModuleLoadError ? `${error.name}: ${error.message}` : "other"}</p>;
  }
}

describe("lazyComponent", () => {
  it("shows the module's component once it is there, fetching it once", async () => {
    let fetches = 0;
    const View = lazyComponent(async () => {
      fetches += 1;
      return ({ label }: { label: string }) => <p>{label}</p>;
    });
    void View.preload();
    render(
      <>
        <View label="一つ目" />
        <View label="二つ目" />
      </>,
    );
    expect(await screen.findByText("一つ目")).toBeTruthy();
    expect(screen.getByText("二つ目")).toBeTruthy();
    expect(fetches).toBe(1);
  });

  it("fails where it is shown with an error the start-up guard knows by name", async () => {
    const View = lazyComponent<object>(() => Promise.reject(new TypeError("Importing a module script failed.")));
    render(
      <Catch>
        <View />
      </Catch>,
    );
    expect((await screen.findByRole("alert")).textContent).toBe("ModuleLoadError: Importing a module script failed.");
  });
});

describe("preloadAfterFrame", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("fetches each module only after the frame under way has been drawn, once however often it is asked", async () => {
    vi.useFakeTimers();
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
    let fetches = 0;
    const View = lazyComponent(() => {
      fetches += 1;
      return Promise.resolve(() => <p>view</p>);
    });
    preloadAfterFrame([View]);
    preloadAfterFrame([View]);
    expect(fetches).toBe(0);
    for (const frame of frames.splice(0)) frame(0);
    expect(fetches).toBe(0);
    await vi.runAllTimersAsync();
    expect(fetches).toBe(1);
    vi.useRealTimers();
    render(<View />);
    expect(await screen.findByText("view")).toBeTruthy();
    expect(fetches).toBe(1);
  });
});
