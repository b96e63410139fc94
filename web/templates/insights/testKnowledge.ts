import type { AccountKnowledgeBundle, KnowledgeDocument } from "./knowledge";

/** A knowledge document as the post-learning workflow writes it, with one member the view does not know. */
export function knowledgeDocument(overrides: Partial<KnowledgeDocument> = {}): KnowledgeDocument {
  return {
    schemaVersion: 1,
    account: "norbia",
    updatedAt: "2026-09-01T00:00:00Z",
    brand: {
      mission: "暮らしの小さな不安を、確かな知識でほどく。",
      audiences: ["30代の共働き世帯"],
      principles: ["誇張しない", "出典を示す"],
      strengths: ["専門家監修"],
      tone: "やわらかい",
    },
    currentChallenges: [{ id: "ch-1", summary: "冒頭3秒の離脱が多い", evidence: ["reel-0812", "reel-0820"], confidence: "high" }],
    contentLearnings: [{ id: "le-1", summary: "手元のアップが保存を増やす", evidence: ["static-0805"], confidence: "low" }],
    sources: [
      { id: "s1", status: "verified", title: "Instagram公開プロフィール", url: "https://www.instagram.com/norbia/" },
      { id: "s2", status: "internal", title: "社内ブランドガイド" },
      { id: "s3", status: "not-found", title: "偽の参照", url: "javascript:window.__TOLMIRA__.invoke('x')" },
    ],
    dataLimitations: ["公開値のみで保存数は含まない"],
    researchSnapshot: {
      instagram: {
        postCount: 128,
        capturedAt: "2026-08-30",
        formatBenchmarks: { reel: { medianLikes: 412, count: 40 }, static: { medianLikes: 96, count: 88 } },
        unavailableMetrics: ["saves", "reach", "watchTime"],
      },
    },
    notes: ["manual review pending"],
    ...overrides,
  };
}

export function knowledgeBundle(overrides: Partial<KnowledgeDocument> = {}): AccountKnowledgeBundle {
  return { knowledge: knowledgeDocument(overrides), analyses: { analyses: [{ id: "a1" }, { id: "a2" }] } };
}
