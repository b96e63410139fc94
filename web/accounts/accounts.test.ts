import { afterEach, describe, expect, it, vi } from "vitest";
import { ACCOUNT_STORAGE_KEY, accountTypeOf, persistAccountSelection, planAccountSwitch, resolveInitialAccountSlug } from "./accounts";
import { account, appAccount } from "./testAccounts";

const accounts = [account("norbia"), account("retired", { status: "paused" }), account("kaito")];

afterEach(() => {
  window.localStorage.clear();
  window.history.replaceState(null, "", "/");
});

describe("resolveInitialAccountSlug", () => {
  it.each([
    ["the address wins over storage", "/?account=kaito", "norbia", "kaito"],
    ["storage when the address has none", "/", "kaito", "kaito"],
    ["storage when the address names an inactive account", "/?account=retired", "norbia", "norbia"],
    ["storage when the address names no account", "/?account=gone", "kaito", "kaito"],
    ["storage when the address parameter is empty", "/?account=", "norbia", "norbia"],
    ["nothing when neither names an active account", "/?account=retired", "gone", undefined],
    ["nothing when storage cannot be read", "/?other=1", null, undefined],
    ["slugs compare exactly", "/?account=Norbia", undefined, undefined],
    ["the first account parameter counts", "/?account=kaito&account=norbia", null, "kaito"],
  ])("%s", (_, address, storedSlug, expected) => {
    expect(resolveInitialAccountSlug(accounts, { url: `http://app.test${address}`, storedSlug })).toBe(expected);
  });
});

describe("planAccountSwitch", () => {
  it.each([
    [undefined, "kaito", false, { type: "switch", accountSlug: "kaito" }],
    ["norbia", "kaito", false, { type: "switch", accountSlug: "kaito" }],
    ["norbia", "kaito", true, { type: "confirm", accountSlug: "kaito" }],
    ["norbia", "norbia", true, { type: "none" }],
    ["norbia", undefined, false, { type: "none" }],
    ["norbia", "", true, { type: "none" }],
  ] as const)("from %s to %s (dirty %s)", (current, target, dirty, plan) => {
    expect(planAccountSwitch(current, target, dirty)).toEqual(plan);
  });
});

describe("accountTypeOf", () => {
  it.each([
    ["a stated type wins over the script tab", appAccount("a", { script: true }, { accountType: "C" }), "C"],
    ["stated A with the script tab on", appAccount("a", { script: true }, { accountType: "A" }), "A"],
    ["no type and the script tab on is B", appAccount("a", { script: true }), "B"],
    ["no type and the script tab off is A", appAccount("a", { script: false }), "A"],
    ["no app configuration is A", account("a"), "A"],
  ])("%s", (_, entry, expected) => {
    expect(accountTypeOf(entry)).toBe(expected);
  });
});

describe("persistAccountSelection", () => {
  it("stores the slug and replaces the address in place, keeping other parameters", () => {
    window.history.replaceState(null, "", "/index.html?account=norbia&view=x#top");
    const before = window.history.length;
    persistAccountSelection("kaito");
    expect(window.localStorage.getItem(ACCOUNT_STORAGE_KEY)).toBe("kaito");
    expect(`${window.location.pathname}${window.location.search}${window.location.hash}`).toBe("/index.html?account=kaito&view=x#top");
    expect(window.history.length).toBe(before);
  });

  it("still mirrors the slug in the address when storage refuses to write", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("quota", "QuotaExceededError");
    });
    persistAccountSelection("kaito");
    expect(new URLSearchParams(window.location.search).get("account")).toBe("kaito");
  });
});
