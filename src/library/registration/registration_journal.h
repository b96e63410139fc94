#pragma once
// The registration journal: one JSON file directly under the root that names the transaction in
// progress, its last completed step and the digest of every file involved. A process that stops
// at any point leaves the last version written, from which the next exclusive operation on the
// root finishes or undoes the transaction. Only the writing side lives here; deciding what a
// journal found on disk means belongs to recovery.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "domain/library_error.h"
#include "json/record.h"

namespace library {

class RegistrationDirectories;

// The journal's name under the root; its presence alone means a transaction is unfinished.
inline constexpr std::string_view registration_journal_name = ".velmora-asset-manager-registration-journal.json";

enum class TransactionKind { new_asset, duplicate, metadata_update, collection_metadata_update };

// In the order a transaction passes them; "rolled_back" replaces the rest after a rollback.
enum class TransactionPhase { prepared, media_published, sidecar_published, catalog_published, validated, rolled_back };

struct RegistrationJournal {
  std::uint32_t version = 1;
  TransactionKind kind = TransactionKind::new_asset;
  TransactionPhase phase = TransactionPhase::prepared;
  std::string transaction_directory;
  std::string asset_path;
  // The asset's type directory was missing: the transaction makes it as it publishes the media.
  bool directory_created = false;
  std::string media_hash;
  std::optional<std::string> sidecar_before_hash;  // none for a new asset, written as null
  std::string sidecar_after_hash;
  std::string catalog_before_hash;
  std::string catalog_after_hash;
};

// The file's bytes: pretty with two spaces, members in declared order, one final "\n".
std::string journal_bytes(const RegistrationJournal& journal);

// The record from a journal file's text: members in any order, unknown ones ignored, none given
// twice, every one required but `sidecar_before_hash` (absent or null: none), `kind` and `phase`
// exactly one of their texts, nothing but white space after the object. The error is the reader's
// text; whether version 1 is the only one accepted is recovery's decision.
std::expected<RegistrationJournal, std::string> parse_transaction_journal(std::string_view text);

struct JournalWriteError {
  domain::LibraryError error;
  // The new journal was moved into place but could not be flushed: it may be what a crash leaves,
  // so the working directory it names must stay for recovery.
  bool replaced = false;
};

// Replaces the journal through the root handle of `directories`: an exclusive temporary file
// beside it, renamed over it, then the journal and the root flushed. `root` only names paths in
// errors. No temporary file is left behind on any failure.
std::expected<void, JournalWriteError> persist_transaction_journal(const std::filesystem::path& root,
                                                                   RegistrationDirectories& directories,
                                                                   const RegistrationJournal& journal);

}  // namespace library

template <>
struct json::Enum<library::TransactionKind> {
  using K = library::TransactionKind;
  static constexpr std::string_view name = "TransactionKind";
  static constexpr std::array values = {
      std::pair{K::new_asset, std::string_view("new")}, std::pair{K::duplicate, std::string_view("duplicate")},
      std::pair{K::metadata_update, std::string_view("metadata_update")},
      std::pair{K::collection_metadata_update, std::string_view("collection_metadata_update")}};
};

template <>
struct json::Enum<library::TransactionPhase> {
  using P = library::TransactionPhase;
  static constexpr std::string_view name = "TransactionPhase";
  static constexpr std::array values = {std::pair{P::prepared, std::string_view("prepared")},
                                        std::pair{P::media_published, std::string_view("media_published")},
                                        std::pair{P::sidecar_published, std::string_view("sidecar_published")},
                                        std::pair{P::catalog_published, std::string_view("catalog_published")},
                                        std::pair{P::validated, std::string_view("validated")},
                                        std::pair{P::rolled_back, std::string_view("rolled_back")}};
};

template <>
struct json::Record<library::RegistrationJournal> {
  using T = library::RegistrationJournal;
  static constexpr std::string_view name = "RegistrationJournal";
  static constexpr auto shape = json::Shape::object;
  static constexpr auto members = std::make_tuple(
      json::field("version", &T::version), json::field("kind", &T::kind), json::field("phase", &T::phase),
      json::field("transaction_directory", &T::transaction_directory), json::field("asset_path", &T::asset_path),
      json::field("directory_created", &T::directory_created), json::field("media_hash", &T::media_hash),
      json::field("sidecar_before_hash", &T::sidecar_before_hash, json::null_when_absent),
      json::field("sidecar_after_hash", &T::sidecar_after_hash),
      json::field("catalog_before_hash", &T::catalog_before_hash),
      json::field("catalog_after_hash", &T::catalog_after_hash));
};
