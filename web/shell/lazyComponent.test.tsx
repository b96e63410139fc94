import { render, screen } from "@testing-library/react";
import { Component, type ReactNode } from "react";
import { describe, expect, it } from "vitest";
import { lazyComponent, ModuleLoadError } from "./lazyComponent";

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
    View.preload();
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
