#pragma once
// The web interface as it is stored in the program file: one brotli-compressed entry per file of the
// web build, keyed by "/" + its path below the build directory. GTK-free so it can be tested alone.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell {

struct AssetEntry {
  std::string_view key;                     // "/index.html", "/assets/index-XXXX.js"
  std::span<const std::uint8_t> compressed;  // brotli stream of the file's bytes
  std::size_t size;                          // length of the uncompressed bytes
};

struct AssetTable {
  std::span<const AssetEntry> entries;  // sorted by key, byte-wise
  // One content-security hash source per script module: "'sha256-" + Base64 digest + "'".
  std::span<const std::string_view> script_hashes;
};

struct Asset {
  std::string bytes;
  std::string_view mime_type;
};

enum class AssetError { not_found, corrupt };

// The entry for `key` ("/path"), or nullptr.
const AssetEntry* find_asset(const AssetTable& table, std::string_view key);

// The uncompressed asset for `key`; `corrupt` when the stored stream does not decode to the
// recorded size.
std::expected<Asset, AssetError> load_asset(const AssetTable& table, std::string_view key);

// The table key for a request path of the app origin: percent-decoded, "/" meaning "/index.html";
// nullopt for paths that can never name an entry (no leading "/", ".." or "." segments, NUL).
std::optional<std::string> asset_key_for_path(std::string_view request_path);

std::string_view mime_type_for(std::string_view key);

}  // namespace shell
