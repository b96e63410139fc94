#pragma once
// Material for the tests of the registration transaction, its recovery and its rollback: a small
// library whose files carry the mode the program gives what it publishes, whole-tree pictures to
// compare a library with its state before or after a transaction, and the transactions of every
// kind as callables that run against any file layer (the real one or the fault-injecting twin).

#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "domain/asset_metadata.h"
#include "domain/library_error.h"
#include "library/registration/registration_journal.h"
#include "library/tests/fixture_library.h"
#include "library/tests/media_files.h"
#include "platform/file_ops.h"

namespace library::testing {

// The real file operations with every flush left out. A test that stops a transaction by
// throwing ends it as a crashed process would, whose written pages the kernel still holds, so the
// flushes decide nothing there and only cost time. (A failed flush is still injected by the twin.)
class UnflushedFileOps final : public platform::FileOps {
 public:
  platform::SysResult<platform::UniqueFd> open(const std::string& path, int flags, mode_t mode = 0) override;
  platform::SysResult<platform::UniqueFd> openat(int directory, std::string_view name, int flags,
                                                 mode_t mode = 0) override;
  platform::SysResult<void> mkdirat(int directory, std::string_view name, mode_t mode) override;
  platform::SysResult<void> renameat(int from_directory, std::string_view from, int to_directory,
                                     std::string_view to) override;
  platform::SysResult<void> renameat2(int from_directory, std::string_view from, int to_directory, std::string_view to,
                                      unsigned flags) override;
  platform::SysResult<void> linkat(int from_directory, std::string_view from, int to_directory, std::string_view to,
                                   int flags) override;
  platform::SysResult<platform::UniqueFd> open_unnamed(int directory, int flags, mode_t mode) override;
  platform::SysResult<void> link_unnamed(int fd, int to_directory, std::string_view to) override;
  platform::SysResult<void> unlinkat(int directory, std::string_view name, int flags) override;
  platform::SysResult<struct stat> fstat(int fd) override;
  platform::SysResult<struct stat> fstatat(int directory, std::string_view name, int flags) override;
  platform::SysResult<void> fchmod(int fd, mode_t mode) override;
  platform::SysResult<void> fsync(int fd) override;
  platform::SysResult<void> flock(int fd, int operation) override;
  platform::SysResult<std::size_t> read(int fd, std::span<char> buffer) override;
  platform::SysResult<std::size_t> pread(int fd, std::span<char> buffer, std::uint64_t offset) override;
  platform::SysResult<std::size_t> write(int fd, std::string_view bytes) override;
  platform::SysResult<std::uint64_t> lseek(int fd, std::int64_t offset, int whence) override;
  platform::SysResult<std::vector<platform::DirectoryEntry>> list(int directory) override;
  platform::SysResult<void> close(platform::UniqueFd fd) override;
  void point(std::string_view name) override;

 private:
  platform::FileOps& real_ = platform::system_file_ops();
};

// Every entry below a root, by relative path: "dir 0755", "file 0600 <bytes>", "link <target>".
using Tree = std::map<std::string, std::string>;
Tree snapshot_tree(const std::filesystem::path& root);

// The tree without what a transaction stopped before its first journal may leave at the root (a
// working directory and its contents, a temporary file of the journal): no journal names them,
// so recovery leaves them alone. `found` says whether there were any.
Tree without_unjournaled_leftovers(const Tree& tree, bool& found);

// Three assets (the image logo for everyone, the video clip of acme, the collection sparkles)
// and their catalog, every file mode 0600; a source directory outside the root for registrations.
struct TransactionLibrary {
  TransactionLibrary();
  const std::filesystem::path& root() const { return lib.root(); }

  FixtureLibrary lib;
  TempDir sources;
  domain::AssetMetadata logo = FixtureLibrary::single("logo", "image", "logo.png", "logo bytes");
  domain::AssetMetadata clip;
  domain::AssetMetadata sparkles;
};

// A new single-file asset of `type` ("image" lands in the existing images directory, "audio"
// creates its type directory), with `media` as its content.
domain::AssetMetadata new_asset(std::string_view id, std::string_view type, std::string_view file,
                                std::string_view media);

// One complete transaction of a kind, run against `ops`.
struct Scenario {
  std::string name;
  TransactionKind kind;
  std::function<std::expected<void, domain::LibraryError>(TransactionLibrary&, platform::FileOps&)> run;
  // False for the transaction whose library does not validate after publishing: it is rolled
  // back and fails, leaving the library as it was.
  bool succeeds = true;
};
std::vector<Scenario> transaction_scenarios();
// A parameterized test names the scenario instead of dumping its bytes.
void PrintTo(const Scenario& scenario, std::ostream* out);

// Prepares and completes one transaction of an existing asset (duplicate, metadata updates):
// `record` is the asset's new metadata.
std::expected<void, domain::LibraryError> run_existing_asset_transaction(TransactionLibrary& library,
                                                                         platform::FileOps& ops, TransactionKind kind,
                                                                         const domain::AssetMetadata& record);

// The journal at the root, parsed; none when there is no regular journal file.
std::optional<RegistrationJournal> journal_on_disk(const std::filesystem::path& root);

}  // namespace library::testing
