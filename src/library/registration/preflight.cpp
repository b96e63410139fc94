#include "library/registration/preflight.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "library/accounts.h"
#include "library/errors.h"
#include "platform/file_read.h"
#include "library/media/file_type_rules.h"
#include "library/json_file.h"
#include "library/media/media_probe.h"
#include "library/schema/metadata_schema.h"
#include "library/schema/record_checks.h"
#include "library/registration/registration_files.h"
#include "library/registration/registration_journal.h"
#include "library/registration/registration_metadata.h"
#include "library/root.h"
#include "library/root_lock.h"
#include "library/validation/validation.h"
#include "library/registration/write_destination.h"
#include "platform/text.h"

namespace library {

namespace fs = std::filesystem;
using domain::LibraryError;

namespace {

LibraryError error(std::string_view code, std::string message) {
  return LibraryError(std::string(code), std::move(message));
}

// A C0 control, DEL or a C1 control (U+0080 to U+009F, the UTF-8 bytes C2 80 to C2 9F).
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool is_lower_alphanumeric(std::string_view text) {
  return !text.empty() &&
         std::ranges::all_of(text, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// Without this, the source could be a FIFO put in its place after the check (an open that never
// returns) or a link swapped in for the canonical path.
constexpr int source_flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;

struct OpenSource {
  platform::UniqueFd fd;
  std::uint64_t size = 0;
};

std::expected<OpenSource, LibraryError> open_source(platform::FileOps& ops, const fs::path& source) {
  auto opened = ops.open(source.native(), source_flags);
  if (!opened) {
    return std::unexpected(error_at(codes::source_file_unreadable,
                                    domain::with_cause("登録ファイルを読み込めません", opened.error().message()),
                                    source));
  }
  // The descriptor decides: the canonical check above was by path and may be stale already.
  auto info = ops.fstat(opened->get());
  if (!info) {
    return std::unexpected(error_at(codes::source_file_unreadable,
                                    domain::with_cause("登録ファイルのサイズを確認できません", info.error().message()),
                                    source));
  }
  if (!S_ISREG(info->st_mode)) {
    return std::unexpected(error_at(codes::source_file_invalid, "登録元にはファイルを指定してください。", source));
  }
  return OpenSource{std::move(*opened), static_cast<std::uint64_t>(info->st_size)};
}

std::expected<std::string, LibraryError> source_digest(int fd, std::string_view phrase, const fs::path& source) {
  auto digest = sha256_open_file(fd);
  if (!digest) {
    return std::unexpected(
        error_at(codes::checksum_unreadable, domain::with_cause(phrase, digest.error().message()), source));
  }
  return std::move(*digest);
}

const domain::AssetMetadata* first_entry(const std::vector<domain::AssetMetadata>& entries, auto matches) {
  auto found = std::ranges::find_if(entries, matches);
  return found == entries.end() ? nullptr : &*found;
}

// A copy, not a move: the reads may be the register entry's, which rebuilds the catalog from them.
std::optional<domain::AssetMetadata> copy_of(const domain::AssetMetadata* entry) {
  if (entry == nullptr) return std::nullopt;
  return domain::copy_asset_metadata(*entry);
}

}  // namespace

// Every name a registration or a later metadata update makes from the file name must fit the
// file system's limit on one name, whatever the process id and the temporary counter: the longest
// of them is the temporary file that replaces the sidecar ("{name}.asset.json").
const std::size_t longest_registration_filename = NAME_MAX -
                                                  longest_registration_temporary_name(sidecar_path("", false).native());

std::expected<RegistrationFileName, LibraryError> split_registration_filename(std::string_view filename) {
  const auto unsafe = [](std::string message) {
    return std::unexpected(error(codes::unsafe_filename, std::move(message)));
  };
  if (filename.empty() || filename.find_first_of("/\\") != std::string_view::npos || has_control_character(filename) ||
      !platform::valid_utf8(filename) || filename == "." || filename == "..") {
    return unsafe("ファイル名にはディレクトリ、制御文字、相対パスを指定できません。");
  }
  const std::size_t dot = filename.rfind('.');
  if (dot == std::string_view::npos) {
    return unsafe("ファイル名は小文字英数字とハイフン、および対応する拡張子で指定してください。");
  }
  RegistrationFileName name{filename.substr(0, dot), filename.substr(dot + 1)};
  if (!is_slug(name.stem) || !is_lower_alphanumeric(name.extension)) {
    return unsafe("ファイル名は小文字英数字と単一ハイフン、および小文字の拡張子で指定してください。");
  }
  if (filename.size() > longest_registration_filename) {
    return unsafe("ファイル名は " + std::to_string(longest_registration_filename) + " バイト以下で指定してください。");
  }
  return name;
}

std::string proposed_asset_id(std::string_view asset_type, std::string_view stem) {
  std::string id(asset_type);
  std::ranges::replace(id, '_', '-');
  id += '-';
  id += stem;
  return id;
}

std::expected<fs::path, LibraryError> canonical_registration_source(std::string_view source_path,
                                                                    platform::FileOps& ops) {
  if (source_path.empty()) {
    return std::unexpected(error(codes::source_file_invalid, "登録する素材ファイルを選択してください。"));
  }
  auto canonical = ops.real_path(std::string(source_path));
  if (!canonical) {
    return std::unexpected(
        error(codes::source_file_invalid, domain::with_cause("登録ファイルを開けません", canonical.error().message()))
            .at_path_text(domain::display_path(fs::path(source_path))));
  }
  auto info = ops.stat_path(*canonical);
  if (!info || !S_ISREG(info->st_mode)) {
    return std::unexpected(error_at(codes::source_file_invalid, "登録元にはファイルを指定してください。", *canonical));
  }
  return fs::path(std::move(*canonical));
}

std::expected<void, LibraryError> validate_registration_metadata(const fs::path& root,
                                                                 const domain::AssetMetadata& metadata,
                                                                 platform::FileOps& ops) {
  const fs::path schema_file = root / "public" / "asset.schema.json";
  std::expected<json::Value, std::string> schema_document = std::unexpected(std::string());
  auto schema_text = read_public_file(root / "public", "asset.schema.json", platform::document_read_limit, ops);
  if (schema_text) {
    schema_document = parse_json_text(*schema_text);
  } else {
    schema_document = std::unexpected(std::move(schema_text.error()));
  }
  if (!schema_document) {
    return std::unexpected(error_at(codes::asset_schema_invalid,
                                    domain::with_cause("asset.schema.json を読み込めません", schema_document.error()),
                                    schema_file));
  }
  auto schema = MetadataSchema::compile(*schema_document, *schema_text);
  if (!schema) {
    return std::unexpected(error_at(codes::asset_schema_invalid,
                                    domain::with_cause("asset.schema.json をコンパイルできません", schema.error()),
                                    schema_file));
  }
  // Only the first violation is reported, so only it is built.
  const SchemaCheck check = SchemaChecker(*schema).evaluate(json::to_value(metadata), 1);
  if (check.work_exceeded) {
    return std::unexpected(
        error_at(codes::asset_schema_work_exceeded, std::string(schema_work_exceeded_message), schema_file));
  }
  if (!check.violations.empty()) {
    return std::unexpected(
        error("registration_metadata_invalid", domain::with_cause("登録内容が asset.schema.json に違反しています",
                                                                  check.violations.front().description)));
  }

  const fs::path accounts_file = root / "accounts" / "catalog.json";
  auto catalog = read_json<AccountCatalog>(accounts_file, platform::document_read_limit, ops);
  if (!catalog) {
    return std::unexpected(error_at(codes::accounts_catalog_invalid,
                                    domain::with_cause("アカウント定義を読み込めません", catalog.error()),
                                    accounts_file));
  }
  const auto& accounts = catalog->accounts;
  std::vector<const domain::AccountDefinition*> scoped;
  if (std::ranges::find(metadata.account_scopes, "all") != metadata.account_scopes.end()) {
    for (const auto& account : accounts) {
      if (account.status == "active") scoped.push_back(&account);
    }
  } else {
    for (const std::string& scope : metadata.account_scopes) {
      auto found = std::ranges::find(accounts, scope, &domain::AccountDefinition::slug);
      if (found != accounts.end()) scoped.push_back(&*found);
    }
  }
  for (const domain::AccountDefinition* account : scoped) {
    if (std::ranges::find(account->enabled_asset_types, metadata.type) == account->enabled_asset_types.end()) {
      return std::unexpected(error_at("account_type_disabled",
                                      "アカウント「" + account->display_name + "」では素材タイプ「" + metadata.type +
                                          "」が有効ではありません。利用範囲または素材タイプを変更してください。",
                                      accounts_file));
    }
  }

  std::set<std::string, std::less<>> known;
  for (const auto& account : accounts) known.insert(account.slug);
  std::vector<domain::ValidationIssue> issues;
  validate_metadata(metadata, known, issues);
  if (!issues.empty()) {
    domain::ValidationIssue& first = issues.front();
    LibraryError failure(std::move(first.code), std::move(first.message));
    failure.path = std::move(first.path);
    return std::unexpected(std::move(failure));
  }
  return {};
}

std::expected<domain::RegistrationPreflight, LibraryError> preflight_registration_locked(
    const fs::path& root, const domain::RegistrationInput& input, platform::FileOps& ops, ValidationReads* reads) {
  auto name = split_registration_filename(input.filename);
  if (!name) return std::unexpected(std::move(name.error()));
  const auto directory = type_directory(input.type);
  if (!directory) return std::unexpected(error(codes::invalid_asset_type, "未対応の素材タイプです。"));

  auto source = canonical_registration_source(input.source_path, ops);
  if (!source) return std::unexpected(std::move(source.error()));
  // Open from the first digest to the second, so the probe and both digests see one file object.
  auto file = open_source(ops, *source);
  if (!file) return std::unexpected(std::move(file.error()));
  auto digest = source_digest(file->fd.get(), "登録ファイルのSHA-256を計算できません", *source);
  if (!digest) return std::unexpected(std::move(digest.error()));
  auto content = detect_open_file_type(file->fd.get(), file->size, *source);
  if (!content) return std::unexpected(std::move(content.error()));
  if (auto fits = validate_registration_file_type(input.type, name->extension, *content, *source); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  auto technical = technical_metadata(file->fd.get(), *source, file->size, *content);
  if (!technical) return std::unexpected(std::move(technical.error()));
  auto again = source_digest(file->fd.get(), "技術情報取得後に登録ファイルを再確認できません", *source);
  if (!again) return std::unexpected(std::move(again.error()));
  if (*again != *digest) {
    return std::unexpected(error_at(
        "source_changed_during_preflight",
        "事前確認中に登録ファイルの内容が変わりました。ファイルを固定してもう一度確認してください。", *source));
  }
  file->fd.reset();

  domain::RegistrationPreflight preflight;
  preflight.checksum.algorithm = "sha256";
  preflight.checksum.value = std::move(*digest);
  preflight.proposed_id = proposed_asset_id(input.type, name->stem);
  preflight.proposed_path = "/" + std::string(*directory) + "/" + input.filename;
  if (auto destination = validate_write_destination(root, preflight.proposed_path, true, false, ops); !destination) {
    return std::unexpected(std::move(destination.error()));
  }

  ValidationReads own_reads;
  ValidationReads& kept = reads ? *reads : own_reads;
  if (!validate_canonical_library(root, kept, ops).ok) {
    return std::unexpected(error_at(
        codes::library_invalid,
        "素材ライブラリに検証エラーがあるため、登録を開始できません。先にライブラリ状態を修復してください。", root));
  }

  preflight.proposed_metadata = build_registration_metadata(input, preflight.proposed_id, preflight.proposed_path,
                                                            json::Value(*technical),
                                                            domain::copy_asset_checksum(preflight.checksum));
  preflight.technical = std::move(*technical);
  if (auto valid = validate_registration_metadata(root, preflight.proposed_metadata, ops); !valid) {
    return std::unexpected(std::move(valid.error()));
  }

  // The catalog as the validation read it: its version is the digest of exactly the bytes those
  // records came from. An element that does not read as a record cannot be a duplicate or a
  // conflict.
  preflight.catalog_version = kept.catalog_version;
  const auto& entries = kept.catalog_records;
  const domain::AssetChecksum& checksum = preflight.checksum;
  preflight.duplicate = copy_of(first_entry(entries, [&](const domain::AssetMetadata& entry) {
    return entry.checksum.algorithm == checksum.algorithm && entry.checksum.value == checksum.value;
  }));
  preflight.id_conflict = copy_of(
      first_entry(entries, [&](const domain::AssetMetadata& entry) { return entry.id == preflight.proposed_id; }));
  preflight.path_conflict = copy_of(
      first_entry(entries, [&](const domain::AssetMetadata& entry) { return entry.path == preflight.proposed_path; }));
  if (preflight.duplicate)
    preflight.merge_diff = registration_merge_diff(preflight.proposed_metadata, *preflight.duplicate);
  return preflight;
}

std::expected<domain::RegistrationPreflight, LibraryError> preflight_registration(
    std::string_view root_text, const domain::RegistrationInput& input, platform::FileOps& ops) {
  auto root = canonicalize_root(root_text, ops);
  if (!root) return std::unexpected(std::move(root.error()));
  auto lock = lock_registration_root(*root, true, ops);
  if (!lock) return std::unexpected(std::move(lock.error()));
  const fs::path journal = *root / registration_journal_name;
  auto pending = path_exists_no_follow(journal, ops);
  if (!pending) return std::unexpected(std::move(pending.error()));
  if (*pending) {
    return std::unexpected(
        error_at(codes::registration_recovery_required,
                 "未完了の登録処理があります。ライブラリを再読み込みして復旧してから事前確認してください。", journal));
  }
  return preflight_registration_locked(*root, input, ops);
}

}  // namespace library
