// The page's content security policy. It governs where style sheets and fonts may come from: the
// app itself and the web-font service of the template editor's text preview, which is a build
// setting, and no other host. Scripts, media and connections are governed by the shell (its
// navigation rules, the bridge's origin check and the media server), so the policy names no
// directive for them.

export const defaultPreviewFontOrigin = "https://fonts.googleapis.com";
/** Where the default service's style sheets take their font files from. */
export const defaultPreviewFontFilesOrigin = "https://fonts.gstatic.com";

export interface FontService {
  /** Origin of the style sheets (`/css2?family=…`). */
  styles: string;
  /** Origin of the font files those style sheets name. */
  files: string;
}

function originOf(setting: string | undefined): string | undefined {
  const text = setting?.trim().replace(/\/+$/, "");
  if (!text) return undefined;
  const url = new URL(text);
  if (url.protocol !== "https:" || url.pathname !== "/" || url.search || url.hash || url.username || url.password) {
    throw new Error(`the web-font setting must be an https origin: ${text}`);
  }
  return url.origin;
}

/**
 * The font service of a build. The files' origin defaults to the default service's file host
 * when the style sheets come from the default service, else to the style sheets' own origin.
 */
export function fontServiceOf(stylesSetting?: string, filesSetting?: string): FontService {
  const styles = originOf(stylesSetting) ?? defaultPreviewFontOrigin;
  const files = originOf(filesSetting) ?? (styles === defaultPreviewFontOrigin ? defaultPreviewFontFilesOrigin : styles);
  return { styles, files };
}

export function contentSecurityPolicy(fonts: FontService): string {
  return [
    // Components set inline styles and a few libraries add style elements of their own.
    `style-src 'self' 'unsafe-inline' ${fonts.styles}`,
    `font-src 'self' data: ${fonts.files}`,
  ].join("; ");
}
