#pragma once
// Every failure code of posting, named once. A failure is a domain::LibraryError with one of these
// codes (a root that cannot serve is the library's invalid_root); the page tells failures apart by
// the code, so each text here is part of posting's contract.

#include <string_view>

namespace posting::codes {

// The posting tools of a repository: finding them, running them and reading their answer.
inline constexpr std::string_view posting_tools_missing = "posting_tools_missing";
inline constexpr std::string_view posting_tool_unavailable = "posting_tool_unavailable";
// A posting tool that could not be run, or its work joined.
inline constexpr std::string_view posting_tool_failed = "posting_tool_failed";
inline constexpr std::string_view posting_tool_output_invalid = "posting_tool_output_invalid";

// The arguments of the posting and connection commands.
// A post id that no schedule entry can have.
inline constexpr std::string_view invalid_post_id = "invalid_post_id";
inline constexpr std::string_view invalid_account = "invalid_account";
inline constexpr std::string_view invalid_status = "invalid_status";
inline constexpr std::string_view invalid_page_id = "invalid_page_id";
inline constexpr std::string_view invalid_app_id = "invalid_app_id";
inline constexpr std::string_view invalid_app_secret = "invalid_app_secret";
inline constexpr std::string_view invalid_token = "invalid_token";

// The schedule and its drafts.
inline constexpr std::string_view posting_schedule_invalid = "posting_schedule_invalid";
inline constexpr std::string_view posting_schedule_unreadable = "posting_schedule_unreadable";
inline constexpr std::string_view posting_schedule_unwritable = "posting_schedule_unwritable";
inline constexpr std::string_view posting_draft_invalid = "posting_draft_invalid";
inline constexpr std::string_view posting_draft_exists = "posting_draft_exists";
inline constexpr std::string_view posting_media_missing = "posting_media_missing";
inline constexpr std::string_view posting_media_outside_root = "posting_media_outside_root";

// The posting preview.
inline constexpr std::string_view posting_preview_invalid = "posting_preview_invalid";
inline constexpr std::string_view posting_preview_missing = "posting_preview_missing";

// Manual post sources: the file or text kept, and the stills of a chosen file.
inline constexpr std::string_view manual_source_size_invalid = "manual_source_size_invalid";
inline constexpr std::string_view manual_source_scope_invalid = "manual_source_scope_invalid";
inline constexpr std::string_view manual_source_account_missing = "manual_source_account_missing";
inline constexpr std::string_view manual_source_unwritable = "manual_source_unwritable";
inline constexpr std::string_view manual_source_exists = "manual_source_exists";
inline constexpr std::string_view manual_source_missing = "manual_source_missing";
inline constexpr std::string_view manual_source_unreadable = "manual_source_unreadable";
inline constexpr std::string_view manual_source_type_unsupported = "manual_source_type_unsupported";
inline constexpr std::string_view manual_source_type_mismatch = "manual_source_type_mismatch";
inline constexpr std::string_view manual_source_import_failed = "manual_source_import_failed";
inline constexpr std::string_view manual_text_invalid = "manual_text_invalid";
inline constexpr std::string_view manual_source_preview_failed = "manual_source_preview_failed";
inline constexpr std::string_view manual_preview_failed = "manual_preview_failed";
inline constexpr std::string_view manual_preview_tool_unavailable = "manual_preview_tool_unavailable";

}  // namespace posting::codes
