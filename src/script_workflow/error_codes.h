#pragma once
// The error codes of the script workflow that more than one refusal gives, each named once.

#include <string_view>

namespace script_workflow::codes {

inline constexpr std::string_view script_workflow_disabled = "script_workflow_disabled";
inline constexpr std::string_view script_run_unwritable = "script_run_unwritable";
inline constexpr std::string_view script_run_exists = "script_run_exists";
inline constexpr std::string_view script_footage_unreadable = "script_footage_unreadable";
inline constexpr std::string_view script_footage_invalid = "script_footage_invalid";

}  // namespace script_workflow::codes
