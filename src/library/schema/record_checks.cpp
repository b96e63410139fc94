/*
 * Tests the fields of one asset record against fixed rules and appends a finding for each rule it
 * breaks. A failed rule does not end the run, so one call can report several problems of the same
 * record. The findings are built by issue(), the text rules rest on is_slug and contains_japanese,
 * and the known account slugs come from the caller.
 */
#include "library/schema/record_checks.h"

#include <algorithm>
#include <array>

#include "library/error_codes.h"
#include "library/root.h"
#include "platform/text.h"

namespace library {

namespace {

constexpr std::array<std::string_view, 3> license_states = {"verified", "restricted", "review_required"};

// Half-width katakana (U+FF66 to U+FF9F) and ideographs above U+FFFF lie outside these ranges, so
// text written only with them does not count as Japanese.
bool is_japanese_code_point(std::uint32_t code) {
  return (code >= 0x3040 && code <= 0x30FF) || (code >= 0x3400 && code <= 0x4DBF) || (code >= 0x4E00 && code <= 0x9FFF);
}

bool valid_scopes(const std::vector<std::string>& scopes, const std::set<std::string, std::less<>>& known) {
  // "all" is accepted only as the sole entry; beside another scope, as in ["all", "shop"], the
  // loop below refuses it.
  if (scopes.size() == 1 && scopes.front() == "all") return true;
  if (scopes.empty()) return false;
  // The views point into `scopes`, which outlives the set; insert() reports false for a repeated
  // scope.
  std::set<std::string_view> seen;
  for (const std::string& scope : scopes) {
    if (scope == "all" || !is_slug(scope) || !known.contains(scope) || !seen.insert(scope).second) return false;
  }
  return true;
}

}  // namespace

domain::ValidationIssue issue(std::string_view code, std::string message, std::optional<std::string> asset_id,
                              const std::filesystem::path& path, std::optional<std::string_view> field) {
  domain::ValidationIssue out;
  out.code = std::string(code);
  out.message = std::move(message);
  out.asset_id = std::move(asset_id);
  out.path = domain::display_path(path);
  if (field) out.field = std::string(*field);
  return out;
}

bool is_slug(std::string_view text) {
  if (text.empty()) return false;
  // True at the start and right after a hyphen, while no letter or digit has followed. That
  // refuses "-a" and "a--b" inside the loop and "a-" at the final return.
  bool group_empty = true;
  for (char c : text) {
    if (c == '-') {
      if (group_empty) return false;
      group_empty = true;
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      group_empty = false;
    } else {
      return false;
    }
  }
  return !group_empty;
}

bool contains_japanese(std::string_view text) { return platform::any_scalar(text, is_japanese_code_point); }

void validate_metadata(const domain::AssetMetadata& record, const std::set<std::string, std::less<>>& known_accounts,
                       std::vector<domain::ValidationIssue>& issues) {
  const std::filesystem::path where(record.path);
  const auto add = [&](std::string_view code, std::string_view message, std::string_view field) {
    issues.push_back(issue(code, std::string(message), record.id, where, field));
  };
  if (record.schema_version != 1)
    add("invalid_schema_version", "schemaVersion は 1 である必要があります。", "schemaVersion");
  if (!is_slug(record.id)) add("invalid_id", "素材IDは小文字英数字と単一ハイフンで指定してください。", "id");
  if (!contains_japanese(record.label)) add("missing_japanese_label", "ラベルには日本語を含めてください。", "label");
  if (!contains_japanese(record.description)) {
    add("missing_japanese_description", "説明には日本語を含めてください。", "description");
  }
  // An unknown type has no directory to compare the path with, so it yields invalid_asset_type and
  // no type_path_mismatch.
  if (auto directory = type_directory(record.type)) {
    // The closing slash keeps a directory whose name merely begins the same way from matching.
    const std::string prefix = "/" + std::string(*directory) + "/";
    if (!record.path.starts_with(prefix)) {
      add("type_path_mismatch", "素材タイプと公開パスのディレクトリが一致しません。", "path");
    }
  } else {
    add(codes::invalid_asset_type, "未対応の素材タイプです。", "type");
  }
  if (!valid_scopes(record.account_scopes, known_accounts)) {
    add("invalid_scope", "accountScopes は [\"all\"] または登録済みアカウントslugの重複しない配列にしてください。",
        "accountScopes");
  }
  if (!record.technical.is_object())
    add("invalid_technical", "technical はオブジェクトである必要があります。", "technical");
  const auto& provenance = record.provenance;
  if (provenance.source_type.empty() || provenance.source.empty() ||
      std::ranges::find(license_states, provenance.license_status) == license_states.end()) {
    add("invalid_provenance", "出所種別、出所名、正しい権利状態を指定してください。", "provenance");
  }
  if (record.origin.account.empty()) add("invalid_origin", "作成元アカウントを指定してください。", "origin.account");
  if (record.checksum.algorithm != "sha256" || record.checksum.value.empty()) {
    add("invalid_checksum", "checksum には sha256 の値を指定してください。", "checksum");
  }
}

}  // namespace library
