// @vitest-environment node
import { describe, expect, it } from "vitest";
import { compatibleRoles, isRoleCompatible, lineRole } from "./captionRoles";

describe("lineRole", () => {
  it.each([
    ["LINEで見学予約", 0, 5, "hook"],
    ["悩み", 0, 1, "hook"],
    ["ジムは楽しい", 4, 5, "cta"],
    ["LINEで連絡してください", 2, 5, "cta"],
    ["詳しくはDMで", 1, 5, "cta"],
    ["入会金が無料", 2, 5, "cta"],
    ["周りの目が怖いと不安", 1, 5, "problem"],
    ["不安でも一緒なら大丈夫", 2, 5, "problem"],
    ["使い方が分からない", 3, 5, "problem"],
    ["だから一緒に頑張れる", 2, 5, "benefit"],
    ["目標に前進できます", 2, 5, "benefit"],
    ["月額9,800円", 2, 5, "offer"],
    ["オープン記念の特典", 2, 5, "offer"],
    ["毎日通えるジム", 2, 5, "context"],
  ])("%j, line %i of %i: %s", (text, index, count, role) => {
    expect(lineRole(text, index, count)).toBe(role);
  });
});

describe("role compatibility", () => {
  it.each([
    ["context", ["context", "general"]],
    ["proof", ["proof", "general", "benefit"]],
    ["support", ["support", "benefit", "general"]],
    ["transition", ["transition", "general"]],
    ["brand", ["brand", "general"]],
    ["offer", ["offer", "benefit", "general"]],
    ["hook", ["hook", "general"]],
    ["problem", ["problem", "general"]],
    ["benefit", ["benefit", "general"]],
    ["cta", ["cta", "general"]],
    ["general", ["general"]],
    ["closing-shot", ["closing-shot", "general"]],
    ["toString", ["toString", "general"]],
  ])("%s fits %j", (role, roles) => {
    expect(compatibleRoles(role)).toEqual(roles);
  });

  it.each([
    ["proof", "benefit", true],
    ["benefit", "proof", false],
    ["hook", "general", true],
    ["cta", "hook", false],
    ["closing-shot", "closing-shot", true],
    ["closing-shot", "context", false],
    ["constructor", "general", true],
  ])("a %s caption in a %s template: %s", (role, templateRole, fits) => {
    expect(isRoleCompatible(role, templateRole)).toBe(fits);
  });
});
