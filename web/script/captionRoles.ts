/** What a script line or caption does in the video; "general" is the template role that fits every role. */
export type SemanticRole = "hook" | "context" | "problem" | "proof" | "support" | "transition" | "brand" | "offer" | "benefit" | "cta" | "general";

function containsAny(text: string, words: readonly string[]): boolean {
  return words.some((word) => text.includes(word));
}

// The phrase lists are the gym account's: its scripts end with a visit or sign-up call, raise a
// beginner's worries, then answer them.
const ctaWords = ["見学", "入会", "連絡", "LINE", "DM", "してください"];
const problemWords = ["怖", "不安", "無理", "分から", "悩"];
const benefitWords = ["だから", "一緒", "できます", "前進", "目標", "価値"];
const offerWords = ["円", "無料", "特典", "オープン"];

/** The semantic role of line `index` of a script of `count` lines. */
export function lineRole(text: string, index: number, count: number): SemanticRole {
  if (index === 0) return "hook";
  if (index === count - 1 || containsAny(text, ctaWords)) return "cta";
  if (containsAny(text, problemWords)) return "problem";
  if (containsAny(text, benefitWords)) return "benefit";
  if (containsAny(text, offerWords)) return "offer";
  return "context";
}

const compatibleTemplateRoles: Readonly<Record<string, readonly string[]>> = {
  context: ["context", "general"],
  proof: ["proof", "general", "benefit"],
  support: ["support", "benefit", "general"],
  transition: ["transition", "general"],
  brand: ["brand", "general"],
  offer: ["offer", "benefit", "general"],
  hook: ["hook", "general"],
  problem: ["problem", "general"],
  benefit: ["benefit", "general"],
  cta: ["cta", "general"],
};

/** The template roles whose templates can carry a caption of this role. */
export function compatibleRoles(role: string): string[] {
  const known = Object.hasOwn(compatibleTemplateRoles, role) ? compatibleTemplateRoles[role] : undefined;
  if (known !== undefined) return [...known];
  return role === "general" ? ["general"] : [role, "general"];
}

export function isRoleCompatible(role: string, templateRole: string): boolean {
  return compatibleRoles(role).includes(templateRole);
}
