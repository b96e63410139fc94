import { act, cleanup, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AccountProvider, type AccountContextValue, useAccount } from "./AccountContext";
import { ACCOUNT_STORAGE_KEY } from "./accounts";
import { account } from "./testAccounts";

const accounts = [account("norbia"), account("kaito"), account("retired", { status: "retired" })];

function captureContext() {
  const seen: { current?: AccountContextValue } = {};
  function Probe() {
    seen.current = useAccount();
    return <p>{seen.current.account?.displayName ?? "none"}</p>;
  }
  render(
    <AccountProvider accounts={accounts}>
      <Probe />
    </AccountProvider>,
  );
  return () => seen.current!;
}

beforeEach(() => {
  window.history.replaceState(null, "", "/?account=norbia");
  window.localStorage.clear();
});
afterEach(cleanup);

describe("AccountProvider", () => {
  it("does not store the first choice, and ignores slugs of inactive or unknown accounts", () => {
    const context = captureContext();
    expect(context().accountSlug).toBe("norbia");
    expect(window.localStorage.getItem(ACCOUNT_STORAGE_KEY)).toBeNull();
    for (const slug of ["retired", "nobody", ""]) act(() => context().selectAccount(slug));
    expect(context().accountSlug).toBe("norbia");
    expect(window.location.search).toBe("?account=norbia");
  });

  it("waits for a confirmation while an editing dialog is dirty, and a cancel keeps the account", () => {
    const context = captureContext();
    act(() => context().setIsDirty(true));
    act(() => context().selectAccount("kaito"));
    expect(context().accountSlug).toBe("norbia");
    expect(context().pendingAccount?.slug).toBe("kaito");
    expect(window.localStorage.getItem(ACCOUNT_STORAGE_KEY)).toBeNull();
    act(() => context().cancelAccountSwitch());
    expect(context().pendingAccount).toBeUndefined();
    expect(context().accountSlug).toBe("norbia");
    expect(context().isDirty).toBe(true);

    act(() => context().selectAccount("kaito"));
    act(() => context().confirmAccountSwitch());
    expect(context().accountSlug).toBe("kaito");
    expect(context().isDirty).toBe(false);
    expect(context().pendingAccount).toBeUndefined();
    expect(screen.getByText("アカウント kaito")).toBeTruthy();
    expect(window.localStorage.getItem(ACCOUNT_STORAGE_KEY)).toBe("kaito");
    expect(window.location.search).toBe("?account=kaito");
  });

  it("confirms nothing when no switch is pending", () => {
    const context = captureContext();
    act(() => context().setIsDirty(true));
    act(() => context().confirmAccountSwitch());
    expect(context().accountSlug).toBe("norbia");
    expect(context().isDirty).toBe(false);
  });

  it("reads the address alone when storage cannot be read", () => {
    window.history.replaceState(null, "", "/");
    window.localStorage.setItem(ACCOUNT_STORAGE_KEY, "kaito");
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(captureContext()().accountSlug).toBeUndefined();
  });
});

it("useAccount outside a provider says where it must be used", () => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  expect(() => renderHook(() => useAccount())).toThrow(expect.objectContaining({ message: "useAccount must be used within an AccountProvider" }));
});
