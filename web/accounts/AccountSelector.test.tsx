import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it } from "vitest";
import { AccountProvider } from "./AccountContext";
import { AccountSelector } from "./AccountSelector";
import { account } from "./testAccounts";

const accounts = [account("norbia", { displayName: "ノルビア食堂" }), account("hoshizora", { displayName: "星空ベーカリー 駅前本店" })];

beforeEach(() => {
  window.history.replaceState(null, "", "/");
  window.localStorage.clear();
});
afterEach(cleanup);

const shownName = (container: HTMLElement) => container.querySelector(".account-selector__shown");

it("shows the selected name over the select, hidden from assistive technology, and follows a change", () => {
  const { container } = render(
    <AccountProvider accounts={accounts}>
      <AccountSelector accounts={accounts} />
    </AccountProvider>,
  );
  const select = screen.getByRole<HTMLSelectElement>("combobox", { name: "運用アカウント" });
  expect([...select.options].map((option) => option.textContent)).toEqual(["アカウントを選択", "ノルビア食堂", "星空ベーカリー 駅前本店"]);
  expect(shownName(container)?.textContent).toBe("アカウントを選択");
  expect(shownName(container)?.getAttribute("aria-hidden")).toBe("true");

  fireEvent.change(select, { target: { value: "hoshizora" } });
  expect(select.value).toBe("hoshizora");
  expect(shownName(container)?.textContent).toBe("星空ベーカリー 駅前本店");
  expect(container.querySelector(".account-icon")?.textContent).toBe("H");
});
