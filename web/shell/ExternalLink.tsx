import type { MouseEvent, ReactNode } from "react";
import { openUrl } from "./bridge";
import { httpLinkOf } from "./links";

/**
 * An address from the catalog or a tool's answer. It becomes a link, opened by the system's
 * browser, only when it is an http or https address; anything else is shown as plain text so a
 * "javascript:" or "file:" address can neither run in the page nor be handed to the opener.
 */
export function ExternalLink({ url, children, className }: { url: unknown; children?: ReactNode; className?: string }) {
  const href = httpLinkOf(url);
  if (href === null) {
    return <span className={className}>{children ?? (typeof url === "string" ? url : null)}</span>;
  }
  const open = (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    openUrl(href).catch(() => undefined);
  };
  return (
    <a className={className} href={href} target="_blank" rel="noreferrer" onClick={open}>
      {children ?? href}
    </a>
  );
}
