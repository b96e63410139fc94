#pragma once
// One page of the assets of the aggregate catalog that belong to the common stock or to one
// account's brand, optionally narrowed to one asset type and a keyword. Takes no lock: the catalog
// is replaced atomically, so a search sees it whole, before or after a registration.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "domain/asset_inputs.h"
#include "domain/library_error.h"
#include "domain/library_snapshot.h"
#include "platform/file_ops.h"

namespace library {

// At most ten entries a page, ten when the query names no size.
inline constexpr std::uint64_t max_page_size = 10;

std::expected<domain::AssetSearchPage, domain::LibraryError> search_assets(
    std::string_view root, const domain::AssetSearchQuery& query, platform::FileOps& ops = platform::system_file_ops());

// The keyword as entries are matched against it: trimmed of Unicode white space at both ends
// (U+3000 included) and lower-cased with the full Unicode mapping.
std::string prepare_keyword(std::string_view keyword);

}  // namespace library
