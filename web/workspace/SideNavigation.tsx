import "./SideNavigation.css";
import { useAccount } from "../accounts/AccountContext";
import { accountTypeOf, insightsEnabled } from "../accounts/accounts";
import type { AccountDefinition } from "../accounts/types";

/** The views of the library workspace, one shown at a time. */
export type LibraryView = "library" | "brand" | "templates" | "identities" | "insights" | "manual" | "calendar" | "profiles";

export interface NavigationItem {
  view: LibraryView;
  label: string;
  icon: string;
  subLabel: string;
}

export const navigationItems: readonly NavigationItem[] = Object.freeze([
  { view: "library", label: "素材ライブラリ", icon: "◫", subLabel: "STOCK" },
  { view: "brand", label: "ブランド素材", icon: "▤", subLabel: "UPLOADS" },
  { view: "templates", label: "テンプレート", icon: "⌘", subLabel: "EDITING TEMPLATE" },
  { view: "identities", label: "店舗・人物", icon: "◇", subLabel: "SOUL / ELEMENT" },
  { view: "insights", label: "投稿分析", icon: "⌁", subLabel: "LEARN" },
  { view: "manual", label: "マニュアル", icon: "↥", subLabel: "DIRECT POST" },
  { view: "calendar", label: "投稿カレンダー", icon: "▦", subLabel: "SCHEDULE" },
  { view: "profiles", label: "プロフィール", icon: "◉", subLabel: "ACCOUNTS" },
]);

/** Views that work on one account and stay empty until one is chosen; they are shown dimmed. */
const accountViews: ReadonlySet<LibraryView> = new Set<LibraryView>(["templates", "manual", "calendar"]);

/**
 * Whether the navigation offers a view for the selected account: identities only for accounts
 * that are not filmed by people (type B), insights only where the account's insights tab is on.
 */
export function isViewAvailable(view: LibraryView, account: AccountDefinition | undefined): boolean {
  if (view === "identities") return account !== undefined && accountTypeOf(account) !== "B";
  if (view === "insights") return insightsEnabled(account);
  return true;
}

export function SideNavigation({ view, onSelect }: { view: LibraryView; onSelect: (view: LibraryView) => void }) {
  const { account } = useAccount();
  return (
    <nav className="side-navigation__items">
      {navigationItems
        .filter((item) => isViewAvailable(item.view, account))
        .map((item) => {
          const current = item.view === view;
          const waiting = account === undefined && accountViews.has(item.view);
          const classes = ["nav-item", current && "nav-item--active", waiting && "nav-item--disabled"].filter(Boolean).join(" ");
          return (
            <button
              key={item.view}
              type="button"
              className={classes}
              aria-current={current ? "page" : undefined}
              // Narrow windows show the icon alone, and two items share one: the name and the
              // tooltip carry the label at every width.
              aria-label={item.label}
              title={waiting ? `${item.label}（運用アカウントを選択すると使えます）` : item.label}
              onClick={() => onSelect(item.view)}
            >
              <span className="nav-item__icon" aria-hidden="true">
                {item.icon}
              </span>
              <span className="nav-item__text">
                <span className="nav-item__label">{item.label}</span>
                <span className="nav-item__sub-label">{item.subLabel}</span>
              </span>
            </button>
          );
        })}
    </nav>
  );
}
