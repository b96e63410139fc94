// The account as the template views read it: the catalog's account definition, with the library
// workspace's rules for its generation type.
import { accountTypeLabels } from "./accounts";
import type { AccountDefinition } from "./types";

export { accountTypeLabels, accountTypeOf, findActiveAccount } from "./accounts";
export type { AccountType } from "./types";

export type TemplateAccount = AccountDefinition;

export function scriptTabEnabled(account: TemplateAccount): boolean {
  return account.app?.tabs?.script?.enabled === true;
}

/** The label of a type the orchestrator or the catalog names; an unknown type has none. */
export function accountTypeLabel(type: string): string | undefined {
  return Object.hasOwn(accountTypeLabels, type) ? accountTypeLabels[type as keyof typeof accountTypeLabels] : undefined;
}
