/*
 * Checks the shell's decision functions against tables of inputs: which addresses count as the
 * app's own, which may go to an opener, what the page's bridge script contains, which dropped URIs
 * become paths, when rendering is software only, and how a window fits its work area. The table
 * loops stream the input or a description of the row into the failure message, so a failing row
 * names itself. The tests share no state, and the rendering test fills a new temporary directory
 * for each row.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "platform/tests/temp_dir.h"
#include "shell/page_scripts.h"
#include "shell/rules.h"
#include "shell/shell.h"

namespace shell {
namespace {

TEST(ShellRules, OriginsCompareParsedNotAsText) {
  auto origin = parse_origin("https://central.velmora.example");
  ASSERT_TRUE(origin);
  struct Case {
    const char* url;
    bool same;
  };
  const Case cases[] = {
      {"https://central.velmora.example/v1/x?y=1", true},
      {"HTTPS://Central.Velmora.Example:443/v1", true},
      {"https://central.velmora.example.evil.test/v1", false},
      {"https://central.velmora.example:8443/v1", false},
      {"http://central.velmora.example/v1", false},
      {"https://evil.test/?https://central.velmora.example", false},
      {"https://user@evil.test", false},
  };
  for (const Case& c : cases) {
    auto other = parse_origin(c.url);
    // The foreign addresses must parse too, so that a false result comes from comparing origins
    // and not from a failed parse.
    ASSERT_TRUE(other) << c.url;
    EXPECT_EQ(*other == *origin, c.same) << c.url;
  }
  EXPECT_FALSE(parse_origin("not a url"));
}

TEST(ShellRules, NewWindowAddressesStayOnTheAppOrigin) {
  EXPECT_EQ(resolve_app_url("index.html?window=ai-chat&root=%2Fr&account=a"),
            "tolmira://localhost/index.html?window=ai-chat&root=%2Fr&account=a");
  EXPECT_EQ(resolve_app_url("/index.html"), "tolmira://localhost/index.html");
  EXPECT_EQ(resolve_app_url("tolmira://localhost/index.html"), "tolmira://localhost/index.html");
  // "//evil.test/index.html" names no scheme: resolved against the app's address it would keep
  // "tolmira" but replace the host, so checking the scheme of the result is not enough.
  for (const char* escape : {"https://evil.test/", "//evil.test/index.html", "tolmira://other/index.html",
                             "javascript:alert(1)", "file:///etc/passwd", "data:text/html,x"}) {
    EXPECT_FALSE(resolve_app_url(escape)) << escape;
  }
  EXPECT_TRUE(is_app_url("tolmira://localhost/"));
  // A user part is refused even though the host after it is localhost.
  EXPECT_FALSE(is_app_url("tolmira://x@localhost/"));
}

TEST(ShellRules, OnlyBlobsOfTheAppOriginAreDownloads) {
  EXPECT_TRUE(is_app_blob_url("blob:tolmira://localhost/0f1e2d3c-aaaa-bbbb-cccc-000000000000"));
  // A blob address carries the origin that made it behind "blob:", so the check has to look at the
  // inner address; the prefix alone decides nothing.
  for (const char* other : {"tolmira://localhost/x.json", "blob:https://evil.test/0f1e", "blob:tolmira://other/0f1e",
                            "blob:tolmira://x@localhost/0f1e", "blob:", "data:application/json,{}"}) {
    EXPECT_FALSE(is_app_blob_url(other)) << other;
  }
}

TEST(ShellRules, WindowLabels) {
  // The accepted labels are made of ASCII letters, digits, "-" and "_". The empty label is refused
  // along with the other characters tried below.
  for (const char* good : {"main", "ai-chat-acme-1", "template-editor-a_b", "X9"})
    EXPECT_TRUE(is_valid_window_label(good));
  for (const char* bad : {"", "a b", "ai/chat", "é", "a.b", "a\"b"}) EXPECT_FALSE(is_valid_window_label(bad)) << bad;
}

TEST(ShellRules, OpenerScopeIsTheFourUrlPatterns) {
  for (const char* ok :
       {"https://example.com/a", "http://example.com", "mailto:a@b.c", "tel:+81-3-0000", "HTTPS://x.y"}) {
    EXPECT_TRUE(opener_url_allowed(ok)) << ok;
  }
  // "http:relative" and "https:/x" have an allowed scheme but lack the "//" after it, so matching
  // the scheme alone would let them through.
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x.y/", "http:relative", "https:/x",
                              "tolmira://localhost/", "/usr/bin/xterm", "smb://host/share"}) {
    EXPECT_FALSE(opener_url_allowed(refused)) << refused;
  }
}

TEST(ShellRules, OpenerRefusesAddressesWithControlCharacters) {
  using namespace std::string_view_literals;
  for (std::string_view refused : {"http://x\nfile:///etc/passwd"sv, "https://x.y/\r\nHost: z"sv, "https://x.y/a\tb"sv,
                                   "https://x.y/\0.pdf"sv, "mailto:a@b.c\x7f"sv, "tel:1\x1b[2J"sv}) {
    EXPECT_FALSE(opener_url_allowed(refused)) << refused;
  }
  // Encoded, the same characters are plain data of the address.
  EXPECT_TRUE(opener_url_allowed("http://x/%0Afile:///etc/passwd"));
}

// Each letter becomes a bracket holding both cases, while digits stay as they are. A leading "."
// or "*." is dropped before "*." is put in front, and a lone "*" stays the match for everything.
// Brackets in the input are wrapped in brackets themselves, so "[" becomes "[[]" and matches
// literally.
TEST(ShellRules, FilterExtensionsMatchEitherCase) {
  EXPECT_EQ(extension_glob("jpg"), "*.[jJ][pP][gG]");
  EXPECT_EQ(extension_glob(".Mp4"), "*.[mM][pP]4");
  EXPECT_EQ(extension_glob("*"), "*");
  EXPECT_EQ(extension_glob("*.png"), "*.[pP][nN][gG]");
  EXPECT_EQ(extension_glob("a[1]"), "*.[aA][[]1[]]");
}

TEST(ShellRules, BridgeScriptEmbedsLabelAndMediaBaseAsJsonText) {
  // The quotes inside the label must come out as \" in the script; unescaped, they would end the
  // string literal early and break the whole script.
  std::string script = bridge_script("ai-chat-\"x\"</script>", "http://127.0.0.1:9/t/");
  EXPECT_NE(script.find(R"(const windowLabel = "ai-chat-\"x\"</script>";)"), std::string::npos);
  EXPECT_NE(script.find(R"(const mediaBase = "http://127.0.0.1:9/t/";)"), std::string::npos);
  EXPECT_NE(script.find("__TOLMIRA__"), std::string::npos);
  // Without a byte-list route the answers' lists come from the app scheme.
  EXPECT_NE(script.find(R"(const answerBytes = "";)"), std::string::npos);
  const std::string routed = bridge_script("main", "http://127.0.0.1:9/t/", "http://127.0.0.1:9/bytes/t/");
  EXPECT_NE(routed.find(R"(const answerBytes = "http://127.0.0.1:9/bytes/t/";)"), std::string::npos);
}

// The bridge is one closure built from parts: a name the closure declares twice is a syntax error,
// and the page would get no bridge at all.
TEST(ShellRules, BridgeScriptDeclaresEachNameOnceAndMeetsTheBridgeWorldOnItsEvents) {
  const std::string script = bridge_script("main", "http://127.0.0.1:9/t/", "http://127.0.0.1:9/bytes/t/");
  EXPECT_TRUE(script.starts_with("(() => {\n"));
  EXPECT_TRUE(script.ends_with("})();\n"));
  // The transparent comparator std::less<> lets contains() below take a string_view without
  // building a string first.
  std::map<std::string, int, std::less<>> declared;
  std::istringstream lines(script);
  for (std::string line; std::getline(lines, line);) {
    // Exactly two spaces of indent mark the closure's own scope. Deeper lines start with more
    // spaces and do not match, so nested functions may reuse a name. The count therefore depends
    // on the script keeping this layout.
    for (std::string_view keyword : {"  const ", "  let "}) {
      if (!line.starts_with(keyword)) continue;
      const std::string_view rest = std::string_view(line).substr(keyword.size());
      // The name runs to the next space: "  const byteUrl = ..." counts as "byteUrl".
      ++declared[std::string(rest.substr(0, rest.find(' ')))];
    }
  }
  for (const auto& [name, count] : declared) EXPECT_EQ(count, 1) << name;
  // Every value the program gives the page, and what the page hands on to its window.
  for (std::string_view name :
       {"windowLabel", "mediaBase", "byteListsFrom", "byteUrl", "answerBytes", "byteLengthHeader", "listFailure",
        "bytePiece", "callEvent", "answerEvent", "invoke", "convertFileSrc"}) {
    EXPECT_TRUE(declared.contains(name)) << name;
  }
  EXPECT_NE(script.find(R"(const byteUrl = "tolmira://localhost/.bridge-bytes";)"), std::string::npos);
  // The expected number is built from the C++ constant, so the page and the program cannot drift
  // apart in piece size.
  EXPECT_NE(script.find("const bytePiece = " + std::to_string(byte_list_piece) + ";"), std::string::npos);
  EXPECT_NE(script.find("value: Object.freeze({ invoke, convertFileSrc, windowLabel })"), std::string::npos);
  const std::string_view world = bridge_world_script();
  // Both scripts spell out the event names. A rename in just one of them would leave the two sides
  // using different events, so each line must appear in both.
  for (std::string_view line :
       {R"(  const callEvent = "tolmira-bridge:call";)", R"(  const answerEvent = "tolmira-bridge:answer:";)"}) {
    EXPECT_NE(script.find(line), std::string::npos) << line;
    EXPECT_NE(world.find(line), std::string::npos) << line;
  }
}

TEST(ShellRules, DroppedUrisGiveLocalPathsOnly) {
  std::vector<std::string> uris = {
      "file:///tmp/drop%20test/%E7%B4%A0%E6%9D%90.png",  // decoded
      "file://localhost/tmp/a.mp4",                     // this machine by name
      "file://LOCALHOST/tmp/b.mp4",
      "file://evil.example/etc/passwd",                 // a file on another host
      "file://192.168.0.9/etc/shadow",
      "https://example.com/x.png",
      "file:///bad%zzescape",
      "not a uri",
  };
  // The function takes a null-terminated array of C strings. These pointers lead into the buffers
  // of `uris`, so that vector must stay alive and unchanged until the call is done.
  std::vector<char*> list;
  for (std::string& uri : uris) list.push_back(uri.data());
  list.push_back(nullptr);
  // Refused entries are skipped without a gap or an error and the rest keep their order: eight
  // URIs go in, three paths come out.
  EXPECT_EQ(paths_from_uris(list.data()),
            (std::vector<std::string>{"/tmp/drop test/素材.png", "/tmp/a.mp4", "/tmp/b.mp4"}));
  EXPECT_TRUE(paths_from_uris(nullptr).empty());
}

// A renderD entry means hardware rendering, and card entries alone do not. The variable can only
// force software on: "1", "TRUE" and "yes" do so, while "0", "false" and the empty string behave
// as if it were unset.
TEST(ShellRules, SoftwareRenderingOnlyWithoutARenderNode) {
  // The entries /dev/dri holds, by machine; `always` is LIBGL_ALWAYS_SOFTWARE (null when unset).
  struct Case {
    std::vector<const char*> entries;
    const char* always;
    bool software;
  };
  const Case cases[] = {
      {{}, nullptr, true},                                  // no GPU at all (a container, Xvfb)
      {{"card0"}, nullptr, true},                           // a display-only device (simpledrm)
      {{"card0", "renderD128"}, nullptr, false},            // one GPU
      {{"card0", "card1", "renderD129"}, nullptr, false},   // the second GPU renders
      {{"card0", "renderD128"}, "1", true},                 // software asked for
      {{"card0", "renderD128"}, "TRUE", true},
      {{"card0", "renderD128"}, "yes", true},
      {{"card0", "renderD128"}, "0", false},
      {{"card0", "renderD128"}, "false", false},
      {{"card0", "renderD128"}, "", false},
  };
  for (const Case& c : cases) {
    // A new directory per row keeps the entries of one machine out of the next.
    platform::testing::TemporaryDirectory dri("tolmira-dri-");
    // Ordinary files can play the device nodes here, since the expected results depend on the
    // entry names. The temporary stream closes at the end of the statement, so the file exists
    // before the check runs.
    for (const char* entry : c.entries) std::ofstream(dri.path() / entry).put('\n');
    EXPECT_EQ(software_rendering_only(dri.path(), c.always), c.software)
        << c.entries.size() << " entries, LIBGL_ALWAYS_SOFTWARE " << (c.always != nullptr ? c.always : "unset");
  }
  // A directory that does not exist counts as one without a render node.
  EXPECT_TRUE(software_rendering_only("/nonexistent/dri", nullptr));
}

// The call passes the wanted size, the minimum size and then the work area. Each dimension is cut
// on its own: in 2560 x 760 the width stays 1440 and the height drops from 920 to 760. An area
// below the minimum pulls the minimum down with it, so 900 x 600 gives 900 x 600 for both. The
// last field is true in the rows where something was cut. A zero area means unknown and leaves the
// wanted size alone.
TEST(ShellRules, AWindowKeepsItsSizeWhereTheWorkAreaHoldsItElseTakesTheAreas) {
  struct Case {
    const char* screen;
    int area_width, area_height;
    WindowFit fit;
  };
  const Case cases[] = {
      {"large", 1920, 1080, {1440, 920, 960, 680, false}},
      {"exactly the size", 1440, 920, {1440, 920, 960, 680, false}},
      {"1280 x 800", 1280, 800, {1280, 800, 960, 680, true}},
      {"1280 x 900 less a panel", 1280, 868, {1280, 868, 960, 680, true}},
      {"wide but low", 2560, 760, {1440, 760, 960, 680, true}},
      {"smaller than the minimum", 900, 600, {900, 600, 900, 600, true}},
      {"no work area known", 0, 0, {1440, 920, 960, 680, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_to_work_area(1440, 920, 960, 680, c.area_width, c.area_height), c.fit) << c.screen;
  }
}

}  // namespace
}  // namespace shell
