/*
 * Builds a small library on disk, runs registration transactions against it through an injected
 * file layer, and turns the resulting tree into text that tests can compare. A scenario's callable
 * receives the library and the file layer: new assets go through write_new_registration, changes
 * to existing ones through run_existing_asset_transaction, which prepares a journal and then
 * completes it. The helpers that inspect the result read through the standard library and lstat,
 * not through the injected layer, so they neither meet its faults nor appear among its calls. To
 * compare states, take one snapshot before the run and one after it.
 */
#include "library/registration/tests/transaction_fixture.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "library/registration/catalog_bytes.h"
#include "library/public_path.h"
#include "library/registration/registration_directories.h"
#include "library/registration/registration_transaction.h"
#include "library/root.h"
#include "platform/sha256.h"

namespace library::testing {

namespace fs = std::filesystem;
using domain::LibraryError;

namespace {

// Uses lstat, so a symlink would give its own mode, not its target's. The mask drops the file type
// bits: st_mode 0100600 becomes "0600".
std::string mode_text(const fs::path& path) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0) throw std::runtime_error("cannot lstat " + path.string());
  // Room to spare: the mask leaves at most four octal digits, plus the terminating null.
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  return text;
}

// A file that cannot be opened gives an empty string, the same as an empty file, so callers that
// must tell the two apart have to check first, as journal_on_disk does.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Used for both the record and the frame files of the collection, so the metadata and the disk
// cannot drift apart when a frame is changed here.
const std::vector<Frame> sparkle_frames = {{"001.png", "frame one"}, {"002.png", "frame two"}};

}  // namespace

using platform::SysResult;
using platform::UniqueFd;

// The forwarding methods hand back the real result unchanged, errors included. The object's one
// member is a reference to the system file operations, so instances share that layer.
SysResult<UniqueFd> UnflushedFileOps::open(const std::string& path, int flags, mode_t mode) {
  return real_.open(path, flags, mode);
}
SysResult<UniqueFd> UnflushedFileOps::openat(int directory, std::string_view name, int flags, mode_t mode) {
  return real_.openat(directory, name, flags, mode);
}
SysResult<void> UnflushedFileOps::mkdirat(int directory, std::string_view name, mode_t mode) {
  return real_.mkdirat(directory, name, mode);
}
SysResult<void> UnflushedFileOps::renameat(int from_directory, std::string_view from, int to_directory,
                                           std::string_view to) {
  return real_.renameat(from_directory, from, to_directory, to);
}
SysResult<void> UnflushedFileOps::renameat2(int from_directory, std::string_view from, int to_directory,
                                            std::string_view to, unsigned flags) {
  return real_.renameat2(from_directory, from, to_directory, to, flags);
}
SysResult<void> UnflushedFileOps::linkat(int from_directory, std::string_view from, int to_directory,
                                         std::string_view to, int flags) {
  return real_.linkat(from_directory, from, to_directory, to, flags);
}
SysResult<UniqueFd> UnflushedFileOps::open_unnamed(int directory, int flags, mode_t mode) {
  return real_.open_unnamed(directory, flags, mode);
}
SysResult<void> UnflushedFileOps::link_unnamed(int fd, int to_directory, std::string_view to) {
  return real_.link_unnamed(fd, to_directory, to);
}
SysResult<void> UnflushedFileOps::unlinkat(int directory, std::string_view name, int flags) {
  return real_.unlinkat(directory, name, flags);
}
SysResult<struct stat> UnflushedFileOps::fstat(int fd) { return real_.fstat(fd); }
SysResult<struct stat> UnflushedFileOps::fstatat(int directory, std::string_view name, int flags) {
  return real_.fstatat(directory, name, flags);
}
SysResult<void> UnflushedFileOps::fchmod(int fd, mode_t mode) { return real_.fchmod(fd, mode); }
// Reports success without looking at the descriptor, so even a bad one passes here.
SysResult<void> UnflushedFileOps::fsync(int) { return {}; }
SysResult<void> UnflushedFileOps::flock(int fd, int operation) { return real_.flock(fd, operation); }
SysResult<std::size_t> UnflushedFileOps::read(int fd, std::span<char> buffer) { return real_.read(fd, buffer); }
SysResult<std::size_t> UnflushedFileOps::pread(int fd, std::span<char> buffer, std::uint64_t offset) {
  return real_.pread(fd, buffer, offset);
}
SysResult<std::size_t> UnflushedFileOps::write(int fd, std::string_view bytes) { return real_.write(fd, bytes); }
SysResult<std::uint64_t> UnflushedFileOps::lseek(int fd, std::int64_t offset, int whence) {
  return real_.lseek(fd, offset, whence);
}
SysResult<std::vector<platform::DirectoryEntry>> UnflushedFileOps::list(int directory) { return real_.list(directory); }
SysResult<void> UnflushedFileOps::close(UniqueFd fd) { return real_.close(std::move(fd)); }
void UnflushedFileOps::point(std::string_view name) { real_.point(name); }

// The iterator does not descend into symlinked directories, so a link appears once, as a link, and
// a link cycle cannot trap the walk. The root itself has no entry, which means a change of its own
// mode goes unnoticed. Errors during the walk throw.
Tree snapshot_tree(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).native();
    // The status of the entry itself. With the following kind, a link would look like its target
    // and the first branch would never be taken.
    const fs::file_status status = entry.symlink_status();
    if (fs::is_symlink(status)) {
      tree[relative] = "link " + fs::read_symlink(entry.path()).native();
    } else if (fs::is_directory(status)) {
      tree[relative] = "dir " + mode_text(entry.path());
    } else {
      // Mode and content share one string, so a difference in either makes two trees unequal:
      // "file 0600 logo bytes" against "file 0644 logo bytes".
      tree[relative] = "file " + mode_text(entry.path()) + " " + file_bytes(entry.path());
    }
  }
  return tree;
}

// Matching on the start of the relative path also drops what lies inside a working directory,
// since those paths begin with the directory's name. An entry of the same name deeper down, say
// below public/, is kept.
Tree without_unjournaled_leftovers(const Tree& tree, bool& found) {
  const std::string journal_temporary = "." + std::string(registration_journal_name) + ".registration-";
  // Cleared first, so a flag reused from an earlier call does not carry over.
  found = false;
  Tree kept;
  for (const auto& [path, entry] : tree) {
    if (path.starts_with(registration_directory_prefix) || path.starts_with(journal_temporary)) {
      found = true;
      continue;
    }
    kept.emplace(path, entry);
  }
  return kept;
}

// The logo record is already set by its member initializer when this body runs. The records are
// completed before they are added, and the catalog is written once all three assets are in place.
TransactionLibrary::TransactionLibrary() {
  clip = FixtureLibrary::single("clip", "video", "clip.mp4", "clip bytes");
  clip.account_scopes = {"acme"};
  sparkles = FixtureLibrary::collection("sparkles", "vfx", "sparkles", sparkle_frames);
  lib.add(logo, "logo bytes");
  lib.add(clip, "clip bytes");
  lib.add_collection(sparkles, sparkle_frames);
  lib.write_catalog();
  // Runs last so that the catalog file is covered too. The modes are replaced outright, which
  // makes them independent of the umask; directories keep theirs.
  for (const auto& entry : fs::recursive_directory_iterator(root())) {
    if (entry.is_regular_file()) fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write);
  }
}

domain::AssetMetadata new_asset(std::string_view id, std::string_view type, std::string_view file,
                                std::string_view media) {
  return FixtureLibrary::single(id, type, file, media);
}

// Plays the caller's part for an asset already in the library: builds the new sidecar and catalog
// bytes, opens the root, prepares the journal and completes it. The first failing step ends the
// run with its error. The record needs a path that safe_asset_target accepts.
std::expected<void, LibraryError> run_existing_asset_transaction(TransactionLibrary& library, platform::FileOps& ops,
                                                                 TransactionKind kind,
                                                                 const domain::AssetMetadata& record) {
  const fs::path root = library.root();
  const bool collection = kind == TransactionKind::collection_metadata_update;
  const fs::path target = *safe_asset_target(root / "public", record.path);
  // The flag decides where the sidecar is: beside a single file, but inside the directory of a
  // collection.
  const fs::path sidecar = sidecar_path(target, collection);
  // Built before the directories are opened, so an error here returns before `ops` has been used.
  auto catalog = build_catalog_bytes(root / "public", sidecar, record);
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  auto sidecar_bytes = json_bytes(record);
  auto directories = RegistrationDirectories::open_root(ops, root);
  if (!directories) return std::unexpected(std::move(directories.error()));
  std::optional<std::string> version;
  // The version is the SHA-256 of the sidecar as it is on disk now, so it has to be taken before
  // the transaction replaces that file. A duplicate carries no version.
  if (kind != TransactionKind::duplicate) version = platform::sha256_hex(file_bytes(sidecar));
  // The checksum comes from the new record. The scenarios below change only aliases, label or
  // tags, so it is still that of the existing content.
  auto journal = prepare_transaction(root, *directories,
                                     {.kind = kind,
                                      .asset_path = record.path,
                                      .expected_checksum = record.checksum.value,
                                      .expected_sidecar_version = version,
                                      .sidecar_bytes = *sidecar_bytes,
                                      .catalog_bytes = *catalog});
  if (!journal) return std::unexpected(std::move(journal.error()));
  auto health = complete_transaction(root, *directories, *journal,
                                     kind == TransactionKind::duplicate ? "registration_validation_failed"
                                                                        : "metadata_validation_failed");
  if (!health) return std::unexpected(std::move(health.error()));
  return {};
}

// The callables hold no library of their own and take records from the one they are given, so a
// scenario can be run again on a fresh library, for example once per injected fault.
std::vector<Scenario> transaction_scenarios() {
  // Makes a callable that registers one new file. Without an id it is derived from the type:
  // "audio" gives "new-audio".
  auto register_new = [](std::string_view type, std::string_view file, std::string_view id = {}) {
    // The strings are copied into the callable because it outlives this call and must not depend
    // on the views passed in.
    return [type = std::string(type), file = std::string(file), id = std::string(id)](
               TransactionLibrary& library, platform::FileOps& ops) -> std::expected<void, LibraryError> {
      const std::string media = "bytes of " + file;
      domain::RegistrationPreflight preflight;
      // The same `media` goes into the record here and into the source file below, so the checksum
      // in the preflight fits the bytes that are registered.
      preflight.proposed_metadata = new_asset(id.empty() ? "new-" + type : id, type, file, media);
      preflight.proposed_path = preflight.proposed_metadata.path;
      preflight.checksum = preflight.proposed_metadata.checksum;
      const fs::path source = library.sources.write(file, media);
      auto result = write_new_registration(library.root(), source.native(), preflight, ops);
      if (!result) return std::unexpected(std::move(result.error()));
      return {};
    };
  };
  // The rollback scenario registers chime.mp3 under the id "logo", which the fixture's image
  // already has. The path is new, so the clash is one of ids, not of files.
  return {
      {"new asset in an existing type directory", TransactionKind::new_asset, register_new("image", "badge.png")},
      {"new asset creating its type directory", TransactionKind::new_asset, register_new("audio", "chime.mp3")},
      {"new asset rolled back after a failed validation", TransactionKind::new_asset,
       register_new("audio", "chime.mp3", "logo"), false},
      {"merge into an asset of the same content", TransactionKind::duplicate,
       [](TransactionLibrary& library, platform::FileOps& ops) {
         // A copy, so the fixture's own record still describes the library before the transaction.
         // The path and checksum stay as they were.
         domain::AssetMetadata merged = domain::copy_asset_metadata(library.logo);
         merged.aliases.push_back("merged-logo");
         return run_existing_asset_transaction(library, ops, TransactionKind::duplicate, merged);
       }},
      {"metadata update of a single file", TransactionKind::metadata_update,
       [](TransactionLibrary& library, platform::FileOps& ops) {
         domain::AssetMetadata updated = domain::copy_asset_metadata(library.clip);
         updated.label = "新しい見出し";
         return run_existing_asset_transaction(library, ops, TransactionKind::metadata_update, updated);
       }},
      {"metadata update of a collection", TransactionKind::collection_metadata_update,
       [](TransactionLibrary& library, platform::FileOps& ops) {
         domain::AssetMetadata updated = domain::copy_asset_metadata(library.sparkles);
         updated.tags.push_back("きらめき");
         return run_existing_asset_transaction(library, ops, TransactionKind::collection_metadata_update, updated);
       }},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Scenario.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// Also gives nothing when the file is there but does not parse, so an empty result does not prove
// that the root has no journal.
std::optional<RegistrationJournal> journal_on_disk(const fs::path& root) {
  const fs::path path = root / std::string(registration_journal_name);
  // An absent path yields a "not found" status here instead of throwing, and a symlink does not
  // count as a regular file even if it leads to one.
  if (!fs::is_regular_file(fs::symlink_status(path))) return std::nullopt;
  auto journal = parse_transaction_journal(file_bytes(path));
  if (!journal) return std::nullopt;
  return std::move(*journal);
}

}  // namespace library::testing
