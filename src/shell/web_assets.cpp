/*
 * Serves files of the web build out of the compressed table in memory. A request path is first
 * turned into a key by asset_key_for_path, and load_asset then finds that key by binary search and
 * decompresses the entry into a new string. Nothing is cached or changed, so each load decodes
 * again and the table stays read-only.
 */
#include "shell/web_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "platform/file_type.h"
#include "platform/text.h"

namespace shell {

const AssetEntry* find_asset(const AssetTable& table, std::string_view key) {
  auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  // lower_bound gives the first key not less than the wanted one, which for a missing key is its
  // next neighbour or the end, hence both checks.
  if (it == table.entries.end() || it->key != key) return nullptr;
  return &*it;
}

std::expected<Asset, AssetError> load_asset(const AssetTable& table, std::string_view key) {
  const AssetEntry* entry = find_asset(table, key);
  if (entry == nullptr) return std::unexpected(AssetError::not_found);
  Asset asset{std::string(entry->size, '\0'), mime_type_for(key)};
  // Goes in as the room in the buffer and comes back as the bytes written. A longer stream fails
  // in the decoder; a shorter one is caught by the comparison below.
  std::size_t decoded = entry->size;
  // The recorded size is exact, so one call into a buffer of that size must fill it completely.
  auto* out = reinterpret_cast<std::uint8_t*>(asset.bytes.data());
  if (BrotliDecoderDecompress(entry->compressed.size(), entry->compressed.data(), &decoded, out) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != entry->size) {
    return std::unexpected(AssetError::corrupt);
  }
  return asset;
}

std::optional<std::string> asset_key_for_path(std::string_view request_path) {
  if (request_path.empty() || request_path.front() != '/') return std::nullopt;
  auto decoded = platform::percent_decode_strict(request_path);
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  std::string key = std::move(*decoded);
  if (key == "/") return std::string("/index.html");
  // Keys never hold dot segments; refusing them keeps decoded "%2e%2e" from meaning anything.
  std::size_t start = 1;
  // With "<=", a trailing slash yields one last empty segment, which passes: for "/a/" start
  // reaches 3, the size, and then 4 ends the loop.
  while (start <= key.size()) {
    std::size_t end = key.find('/', start);
    if (end == std::string::npos) end = key.size();
    std::string_view segment(key.data() + start, end - start);
    if (segment == "." || segment == "..") return std::nullopt;
    start = end + 1;
  }
  return key;
}

std::string_view mime_type_for(std::string_view key) {
  const auto dot = key.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  return platform::extension_media_type(key.substr(dot + 1), platform::ExtensionUse::page_asset)
      .value_or("application/octet-stream");
}

}  // namespace shell
