// The embed tool and the asset table, end to end: the fixture site is embedded at build time like
// the real web build, and read back here.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "shell/web_assets.h"

namespace shell::generated {
// Declared by hand, so name and namespace must match what the embed step generates, or the test
// will not link.
const AssetTable& fixture_assets();
}

namespace shell {
namespace {

const AssetTable& table() { return generated::fixture_assets(); }

TEST(WebAssets, ServesEveryFileDecompressedByItsKey) {
  auto page = load_asset(table(), "/index.html");
  ASSERT_TRUE(page);
  EXPECT_NE(page->bytes.find("<script type=\"module\" src=\"/assets/main-abc.js\">"), std::string::npos);
  // Multi-byte UTF-8 text has to survive compression and decoding unchanged.
  EXPECT_NE(page->bytes.find("素材"), std::string::npos);
  EXPECT_EQ(page->mime_type, "text/html");

  auto script = load_asset(table(), "/assets/main-abc.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->bytes, "console.log(\"fixture\");\n");
  EXPECT_EQ(script->mime_type, "text/javascript");

  // load_asset takes the table key with its plain space; undoing "%20" is the job of
  // asset_key_for_path.
  auto spaced = load_asset(table(), "/assets/a b/c.txt");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->bytes, "x");
  EXPECT_EQ(table().entries.size(), 4u);
}

TEST(WebAssets, StoresEntriesCompressedAndSorted) {
  for (std::size_t i = 0; i < table().entries.size(); ++i) {
    const AssetEntry& entry = table().entries[i];
    EXPECT_EQ(entry.key.front(), '/');
    if (i > 0) {
      // Strictly less, not just ordered: the binary search in find_asset needs sorted keys, and a
      // duplicate would make one of the two entries unreachable.
      EXPECT_LT(table().entries[i - 1].key, entry.key);
    }
    // A brotli stream is never the file itself.
    auto raw = load_asset(table(), entry.key);
    ASSERT_TRUE(raw);
    EXPECT_NE(std::string(entry.compressed.begin(), entry.compressed.end()), raw->bytes);
  }
}

TEST(WebAssets, UnknownKeysAreNotFound) {
  // Lookup is an exact byte match: a directory prefix, a key without its leading slash and a key
  // in other case all miss.
  for (const char* key : {"/missing.html", "/assets/", "index.html", "", "/INDEX.HTML"}) {
    auto asset = load_asset(table(), key);
    ASSERT_FALSE(asset) << key;
    EXPECT_EQ(asset.error(), AssetError::not_found) << key;
  }
}

TEST(WebAssets, CorruptStreamIsReportedNotServed) {
  static const std::uint8_t garbage[] = {0xff, 0x00, 0x12};
  // The table holds only views, so the bytes and this array must outlive `broken`.
  const AssetEntry entries[] = {{"/x.js", garbage, 10}};
  AssetTable broken{entries, {}};
  auto asset = load_asset(broken, "/x.js");
  ASSERT_FALSE(asset);
  EXPECT_EQ(asset.error(), AssetError::corrupt);
}

TEST(WebAssets, ScriptHashesAreCspSourcesOfTheUncompressedModules) {
  ASSERT_EQ(table().script_hashes.size(), 1u);
  // This text must equal the fixture's script byte for byte, newline included, because the hash
  // covers the uncompressed file.
  std::string source = "console.log(\"fixture\");\n";
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(source.data(), source.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char encoded[64];
  int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  std::string expected = "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(n)) + "'";
  EXPECT_EQ(table().script_hashes[0], expected);
  // 32 digest bytes become 44 Base64 characters; the 8 of "'sha256-" and the closing quote make
  // 53.
  EXPECT_EQ(table().script_hashes[0].size(), 53u);
}

TEST(WebAssets, RequestPathsMapToKeys) {
  struct Case {
    const char* path;
    std::optional<std::string> key;
  };
  // The escaped dots show that segments are checked after decoding. Broken escapes such as "%zz"
  // and the cut-off "%2" refuse the whole path and are not kept as literal text.
  const Case cases[] = {
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/a%20b/c.txt", "/assets/a b/c.txt"},
      {"/assets/../index.html", std::nullopt},
      {"/assets/%2e%2e/index.html", std::nullopt},
      {"/./index.html", std::nullopt},
      {"/a%00b", std::nullopt},
      {"/bad%zz", std::nullopt},
      {"/bad%2", std::nullopt},
      {"index.html", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(asset_key_for_path(c.path), c.key) << c.path;
}

TEST(WebAssets, MimeTypes) {
  EXPECT_EQ(mime_type_for("/a.mjs"), "text/javascript");
  EXPECT_EQ(mime_type_for("/a.css"), "text/css");
  EXPECT_EQ(mime_type_for("/favicon.svg"), "image/svg+xml");
  // An extension without a known type falls back to plain bytes.
  EXPECT_EQ(mime_type_for("/a.bin"), "application/octet-stream");
}

}  // namespace
}  // namespace shell
