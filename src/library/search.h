#pragma once
// One page of the assets of the aggregate catalog that belong to the common stock or to one
// account's brand, optionally narrowed to one asset type and a keyword. Takes no lock: the catalog
// is replaced atomically, so a search sees it whole, before or after a registration.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "domain/asset_inputs.h"
#include "domain/asset_metadata.h"
#include "domain/library_error.h"
#include "domain/library_snapshot.h"
#include "platform/file_ops.h"

namespace library {

// At most ten entries a page, ten when the query names no size.
inline constexpr std::uint64_t max_page_size = 10;

std::expected<domain::AssetSearchPage, domain::LibraryError> search_assets(
    std::string_view root, const domain::AssetSearchQuery& query, platform::FileOps& ops = platform::system_file_ops());

// The entries of a catalog file that read as records, in catalog order, read as a search reads
// them (whatever the name links to must lie inside `public`). What a search needs of them stays
// prepared for the searches that follow while the file is unchanged, so a load that reads the
// catalog through here spares the first search after it the whole read.
std::expected<std::vector<domain::AssetMetadata>, std::string> read_catalog_entries(
    const std::filesystem::path& catalog, platform::FileOps& ops = platform::system_file_ops());

// The keyword as entries are matched against it: trimmed of Unicode white space at both ends
// (U+3000 included) and lower-cased with the full Unicode mapping.
std::string prepare_keyword(std::string_view keyword);

}  // namespace library
