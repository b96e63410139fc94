// @vitest-environment node
import { describe, expect, it } from "vitest";
import { httpLinkOf } from "./links";

describe("httpLinkOf", () => {
  it.each([
    ["https://www.instagram.com/velmora/", "https://www.instagram.com/velmora/"],
    ["  http://example.com/a b  ", "http://example.com/a%20b"],
    ["HTTPS://Example.com", "https://example.com/"],
    ["javascript:alert(1)", null],
    [" JavaScript:window.__TOLMIRA__.invoke('x')", null],
    ["data:text/html,<script>1</script>", null],
    ["tolmira-file://localhost/etc/passwd", null],
    ["/relative/path", null],
    ["www.example.com", null],
    ["", null],
    [42, null],
    [undefined, null],
  ])("%j → %j", (url, link) => {
    expect(httpLinkOf(url)).toBe(link);
  });
});
