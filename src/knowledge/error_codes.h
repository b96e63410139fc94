#pragma once
// The error codes of the knowledge files that more than one refusal gives, each named once.

#include <string_view>

namespace knowledge::codes {

inline constexpr std::string_view knowledge_invalid = "knowledge_invalid";
inline constexpr std::string_view knowledge_config_invalid = "knowledge_config_invalid";

}  // namespace knowledge::codes
