#pragma once
// The error codes of the teacher video blueprints that more than one refusal gives, each named once.

#include <string_view>

namespace teacher_blueprints::codes {

inline constexpr std::string_view blueprint_invalid = "blueprint_invalid";
inline constexpr std::string_view blueprint_unreadable = "blueprint_unreadable";

}  // namespace teacher_blueprints::codes
