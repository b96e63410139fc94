// Addresses that come from the teacher-video analysis and the orchestrator: the page may open
// only web pages with the system opener, and load media only over HTTPS or from the program's own
// media server. This page can call native commands, so nothing else such a document names may
// reach the opener or a media element.
import { convertFileSrc, isDesktopShell, openUrl } from "../shell/bridge";
import { httpLinkOf } from "../shell/links";

/** The prefix of every address the shell's media server answers, inside the shell. */
function ownMediaBase(): string | undefined {
  if (!isDesktopShell()) return undefined;
  const base = convertFileSrc("/");
  return base.endsWith("/") ? base : undefined;
}

/** The address when a media element may load it, else undefined. */
export function mediaSourceOf(url: unknown): string | undefined {
  if (typeof url !== "string" || url.trim() === "") return undefined;
  const base = ownMediaBase();
  if (base !== undefined && url.startsWith(base)) return url;
  try {
    const parsed = new URL(url.trim());
    return parsed.protocol === "https:" ? parsed.href : undefined;
  } catch {
    return undefined;
  }
}

/** Opens an http or https page with the system opener; any other address is refused here. */
export async function openAnalysisLink(url: unknown): Promise<void> {
  const link = httpLinkOf(url);
  if (link === null) throw new Error("このURLは開けません。");
  await openUrl(link);
}
