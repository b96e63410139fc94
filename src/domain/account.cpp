/*
 * Holds the one compiled copy of the JSON readers and writers for the account records, and the
 * text form of the generation type.
 */
#include "domain/account.h"

namespace domain {

// Looks the value up in the `json::Enum` table.
std::string_view account_type_text(AccountType type) { return json::Codec<AccountType>::name_of(type); }

}  // namespace domain

template struct json::RecordReader<domain::PlatformProfile>;
template struct json::RecordWriter<domain::PlatformProfile>;
template struct json::RecordReader<domain::MetaBusinessLink>;
template struct json::RecordWriter<domain::MetaBusinessLink>;
template struct json::RecordReader<domain::AccountDefinition>;
template struct json::RecordWriter<domain::AccountDefinition>;
