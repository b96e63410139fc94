// Recovery from hand-made journals and working directories: the decision by phase, the rollback's
// acceptance of each file's present state, and the journals it refuses to act on.

#include "library/registration/recovery.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "library/registration/catalog_bytes.h"
#include "platform/file_read.h"
#include "library/loading.h"
#include "library/registration/registration_directories.h"
#include "library/registration/registration_journal.h"
#include "library/registration/registration_transaction.h"
#include "library/registration/tests/transaction_fixture.h"
#include "library/validation/validation.h"
#include "platform/file_ops_twin.h"
#include "platform/sha256.h"
#include "platform/sys_error.h"

namespace library {
namespace {

namespace fs = std::filesystem;
using testing::TransactionLibrary;
using testing::Tree;
using K = TransactionKind;
using P = TransactionPhase;

constexpr std::string_view working_name = ".velmora-asset-manager-registration-999-1";
const std::string hand_edited = "edited by hand\n";

enum class State { absent, before, after, foreign };

// The bytes of one transaction on the library, as its preparation would have staged them.
struct Transaction {
  K kind;
  std::string asset_path;
  std::string media_file;    // below the root; empty for the update kinds
  std::string sidecar_file;  // below the root
  std::string media;
  std::optional<std::string> sidecar_before;
  std::string sidecar_after;
  std::string catalog_before;
  std::string catalog_after;
};

std::string read(const fs::path& path) {
  std::string bytes(fs::file_size(path), '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// `valid` false gives a new asset whose id another asset already has: its after-state does not
// validate.
Transaction transaction_of(TransactionLibrary& library, K kind, bool valid = true) {
  Transaction t{kind, {}, {}, {}, {}, {}, {}, {}, {}};
  domain::AssetMetadata record;
  if (kind == K::new_asset) {
    record = testing::new_asset(valid ? "badge" : "logo", "image", "badge.png", "badge bytes");
    t.media = "badge bytes";
  } else if (kind == K::duplicate) {
    record = domain::copy_asset_metadata(library.logo);
    record.aliases.push_back("merged-logo");
    t.media = "logo bytes";
  } else if (kind == K::metadata_update) {
    record = domain::copy_asset_metadata(library.clip);
    record.label = "新しい見出し";
  } else {
    record = domain::copy_asset_metadata(library.sparkles);
    record.tags.push_back("きらめき");
  }
  t.asset_path = record.path;
  if (kind == K::new_asset || kind == K::duplicate) t.media_file = "public" + record.path;
  t.sidecar_file = testing::FixtureLibrary::sidecar_of(record);
  if (kind != K::new_asset) t.sidecar_before = read(library.root() / t.sidecar_file);
  t.sidecar_after = *json_bytes(record);
  t.catalog_before = read(library.root() / "public/catalog.json");
  t.catalog_after = *build_catalog_bytes(library.root() / "public", library.root() / t.sidecar_file, record);
  if (t.media.empty()) t.media = record.checksum.value;  // the update kinds record the checksum only
  return t;
}

RegistrationJournal journal_of(const Transaction& t, P phase) {
  RegistrationJournal journal;
  journal.kind = t.kind;
  journal.phase = phase;
  journal.transaction_directory = std::string(working_name);
  journal.asset_path = t.asset_path;
  journal.media_hash = t.media_file.empty() ? t.media : platform::sha256_hex(t.media);
  if (t.sidecar_before) journal.sidecar_before_hash = platform::sha256_hex(*t.sidecar_before);
  journal.sidecar_after_hash = platform::sha256_hex(t.sidecar_after);
  journal.catalog_before_hash = platform::sha256_hex(t.catalog_before);
  journal.catalog_after_hash = platform::sha256_hex(t.catalog_after);
  return journal;
}

void write_journal(TransactionLibrary& library, const std::string& text) {
  library.lib.write(registration_journal_name, text);
}

void stage(TransactionLibrary& library, const Transaction& t, bool working_directory) {
  if (!working_directory) return;
  const std::string w(working_name);
  if (!t.media_file.empty()) library.lib.write(w + "/media.new", t.media);
  if (t.sidecar_before) library.lib.write(w + "/sidecar.before", *t.sidecar_before);
  library.lib.write(w + "/sidecar.new", t.sidecar_after);
  library.lib.write(w + "/catalog.before", t.catalog_before);
  library.lib.write(w + "/catalog.new", t.catalog_after);
}

void put(TransactionLibrary& library, const std::string& file, State state, const std::optional<std::string>& before,
         const std::string& after) {
  if (file.empty()) return;
  switch (state) {
    case State::absent: fs::remove(library.root() / file); break;
    case State::before:
      if (before) library.lib.write(file, *before);
      else fs::remove(library.root() / file);
      break;
    case State::after: library.lib.write(file, after); break;
    case State::foreign: library.lib.write(file, hand_edited); break;
  }
}

struct Files {
  State media = State::before;
  State sidecar = State::before;
  State catalog = State::before;
};

void put_files(TransactionLibrary& library, const Transaction& t, Files files) {
  const std::optional<std::string> media_before = t.kind == K::duplicate ? std::optional(t.media)
                                                                         : std::optional<std::string>();
  put(library, t.media_file, files.media, media_before, t.media);
  put(library, t.sidecar_file, files.sidecar, t.sidecar_before, t.sidecar_after);
  put(library, "public/catalog.json", files.catalog, t.catalog_before, t.catalog_after);
}

const Files all_before{};
const Files all_after{State::after, State::after, State::after};

enum class Outcome { finished, rolled_back, refused };

struct DecisionCase {
  std::string name;
  K kind;
  P phase;
  bool working_directory;
  Files files;
  Outcome outcome;
  bool valid_after_state = true;
  std::string code = {};
  std::string message = {};
};

TEST(Recovery, DecidesByPhaseWorkingDirectoryAndPresentState) {
  const std::string capability = "registration_capability_open_failed";
  const std::vector<DecisionCase> cases = {
      {"prepared: nothing published yet", K::new_asset, P::prepared, true, all_before, Outcome::rolled_back},
      {"media_published: the media is removed",
       K::new_asset,
       P::media_published,
       true,
       {State::after, State::absent, State::before},
       Outcome::rolled_back},
      {"sidecar_published of a new asset",
       K::new_asset,
       P::sidecar_published,
       true,
       {State::after, State::after, State::before},
       Outcome::rolled_back},
      {"sidecar_published of a merge",
       K::duplicate,
       P::sidecar_published,
       true,
       {State::before, State::after, State::before},
       Outcome::rolled_back},
      {"sidecar_published of an update",
       K::metadata_update,
       P::sidecar_published,
       true,
       {State::before, State::after, State::before},
       Outcome::rolled_back},
      {"catalog_published in the after-state is completed", K::new_asset, P::catalog_published, true, all_after,
       Outcome::finished},
      {"catalog_published of a merge is completed", K::duplicate, P::catalog_published, true, all_after,
       Outcome::finished},
      {"catalog_published of a collection update is completed", K::collection_metadata_update, P::catalog_published,
       true, all_after, Outcome::finished},
      {"catalog_published with the catalog back in its before-state",
       K::metadata_update,
       P::catalog_published,
       true,
       {State::before, State::after, State::before},
       Outcome::rolled_back},
      {"catalog_published whose library does not validate", K::new_asset, P::catalog_published, true, all_after,
       Outcome::rolled_back, false},
      {"validated without its working directory is completed", K::new_asset, P::validated, false, all_after,
       Outcome::finished},
      {"validated with its working directory is completed", K::metadata_update, P::validated, true, all_after,
       Outcome::finished},
      {"validated, not validating, without the staged files", K::new_asset, P::validated, false, all_after,
       Outcome::refused, false, capability, "登録用作業ディレクトリの capability がありません。"},
      {"rolled_back without its working directory", K::new_asset, P::rolled_back, false, all_before,
       Outcome::rolled_back},
      {"rolled_back with its working directory", K::duplicate, P::rolled_back, true, all_before, Outcome::rolled_back},
      {"prepared without its working directory", K::new_asset, P::prepared, false, all_before, Outcome::refused, true,
       capability, "登録用作業ディレクトリを安全に開けません: " + platform::os_error_text(ENOENT)},
      {"sidecar_published without its working directory",
       K::metadata_update,
       P::sidecar_published,
       false,
       {State::before, State::after, State::before},
       Outcome::refused,
       true,
       capability,
       "登録用作業ディレクトリを安全に開けません: " + platform::os_error_text(ENOENT)},
  };
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(c.name);
    TransactionLibrary library;
    const Tree initial = testing::snapshot_tree(library.root());
    const Transaction t = transaction_of(library, c.kind, c.valid_after_state);
    stage(library, t, c.working_directory);
    put_files(library, t, c.files);
    write_journal(library, journal_bytes(journal_of(t, c.phase)));
    const Tree staged = testing::snapshot_tree(library.root());
    bool leftovers = false;
    const Tree published = testing::without_unjournaled_leftovers(staged, leftovers);

    auto recovered = recover_incomplete_registration(library.root());
    const Tree now = testing::snapshot_tree(library.root());
    if (c.outcome == Outcome::refused) {
      ASSERT_FALSE(recovered);
      EXPECT_EQ(recovered.error().code, c.code);
      EXPECT_EQ(recovered.error().message, c.message);
      EXPECT_TRUE(now == staged) << "a refused recovery changed the library";
      continue;
    }
    ASSERT_TRUE(recovered) << recovered.error().code << " " << recovered.error().message;
    EXPECT_TRUE(now == (c.outcome == Outcome::finished ? published : initial));
    EXPECT_TRUE(validate_canonical_library(library.root()).ok);
  }
}

struct AcceptanceCase {
  K kind;
  Files files;
  bool accepted;
};

std::string describe(const AcceptanceCase& c) {
  constexpr const char* names[] = {"absent", "before", "after", "foreign"};
  return std::string(json::Enum<K>::values[static_cast<int>(c.kind)].second) + ": media " +
         names[static_cast<int>(c.files.media)] + ", sidecar " + names[static_cast<int>(c.files.sidecar)] +
         ", catalog " + names[static_cast<int>(c.files.catalog)];
}

TEST(Rollback, RestoresOnlyFilesInTheirBeforeOrAfterState) {
  using S = State;
  const std::vector<AcceptanceCase> cases = {
      {K::new_asset, {S::absent, S::absent, S::before}, true},
      {K::new_asset, {S::after, S::absent, S::before}, true},
      {K::new_asset, {S::after, S::after, S::after}, true},
      {K::new_asset, {S::absent, S::after, S::after}, true},
      {K::new_asset, {S::foreign, S::after, S::after}, false},
      {K::new_asset, {S::after, S::foreign, S::after}, false},
      {K::new_asset, {S::after, S::after, S::foreign}, false},
      {K::new_asset, {S::after, S::after, S::absent}, false},
      {K::duplicate, {S::before, S::after, S::after}, true},
      {K::duplicate, {S::before, S::before, S::after}, true},
      {K::duplicate, {S::before, S::before, S::before}, true},
      {K::duplicate, {S::absent, S::after, S::after}, false},
      {K::duplicate, {S::foreign, S::after, S::after}, false},
      {K::duplicate, {S::before, S::absent, S::after}, false},
      {K::duplicate, {S::before, S::foreign, S::after}, false},
      {K::duplicate, {S::before, S::after, S::absent}, false},
      {K::metadata_update, {S::before, S::after, S::after}, true},
      {K::metadata_update, {S::before, S::before, S::after}, true},
      {K::metadata_update, {S::before, S::absent, S::after}, false},
      {K::metadata_update, {S::before, S::foreign, S::before}, false},
      {K::metadata_update, {S::before, S::after, S::foreign}, false},
      {K::collection_metadata_update, {S::before, S::after, S::after}, true},
      {K::collection_metadata_update, {S::before, S::foreign, S::after}, false},
  };
  for (const AcceptanceCase& c : cases) {
    SCOPED_TRACE(describe(c));
    TransactionLibrary library;
    const Tree initial = testing::snapshot_tree(library.root());
    const Transaction t = transaction_of(library, c.kind);
    stage(library, t, true);
    put_files(library, t, c.files);
    write_journal(library, journal_bytes(journal_of(t, P::sidecar_published)));
    const Tree staged = testing::snapshot_tree(library.root());

    auto recovered = recover_incomplete_registration(library.root());
    const Tree now = testing::snapshot_tree(library.root());
    if (c.accepted) {
      ASSERT_TRUE(recovered) << recovered.error().code << " " << recovered.error().message;
      EXPECT_TRUE(now == initial) << "not back in the before-state";
    } else {
      ASSERT_FALSE(recovered);
      EXPECT_EQ(recovered.error().code, "registration_recovery_conflict");
      EXPECT_EQ(recovered.error().message, "未完了の登録後に別の変更が検出されたため、自動復旧では上書きしません。");
      EXPECT_EQ(recovered.error().path, library.root().native());
      EXPECT_TRUE(now == staged) << "a refused rollback changed a file";
    }
  }
}

TEST(Rollback, SidecarToRestoreWithoutItsBeforeDigestIsRefused) {
  TransactionLibrary library;
  const Transaction t = transaction_of(library, K::metadata_update);
  stage(library, t, true);
  put_files(library, t, {State::before, State::after, State::after});
  RegistrationJournal journal = journal_of(t, P::sidecar_published);
  journal.sidecar_before_hash.reset();
  write_journal(library, journal_bytes(journal));
  auto recovered = recover_incomplete_registration(library.root());
  ASSERT_FALSE(recovered);
  EXPECT_EQ(recovered.error().code, "registration_recovery_invalid");
  EXPECT_EQ(recovered.error().message, "変更前の隣接JSONハッシュが復旧情報にありません。");
}

TEST(Rollback, StagedCopyChangedSinceThePreparationIsNotRestored) {
  TransactionLibrary library;
  const Transaction t = transaction_of(library, K::metadata_update);
  stage(library, t, true);
  put_files(library, t, {State::before, State::after, State::after});
  library.lib.write(std::string(working_name) + "/catalog.before", "[]\n");
  write_journal(library, journal_bytes(journal_of(t, P::sidecar_published)));
  auto recovered = recover_incomplete_registration(library.root());
  ASSERT_FALSE(recovered);
  EXPECT_EQ(recovered.error().code, "registration_staged_artifact_changed");
  EXPECT_EQ(read(library.root() / "public/catalog.json"), t.catalog_after);
}

struct RefusalCase {
  std::string name;
  std::function<void(TransactionLibrary&, const std::string& valid_journal)> make;
  std::string message;
  std::string path;  // "{journal}" for the journal file
};

TEST(Recovery, RefusesJournalsItCannotTrustAndChangesNothing) {
  auto with_directory = [](std::string name) {
    return [name](TransactionLibrary& library, const std::string& valid) {
      auto journal = *parse_transaction_journal(valid);
      journal.transaction_directory = name;
      write_journal(library, journal_bytes(journal));
    };
  };
  const std::string bad_name = "登録復旧情報の作業ディレクトリが不正です。";
  const std::string outside = std::string(working_name) + "/../../escaped";
  const std::vector<RefusalCase> cases = {
      {"a directory",
       [](TransactionLibrary& library, const std::string&) { library.lib.make_directory(registration_journal_name); },
       "復旧情報が安全な通常ファイルではありません。", "{journal}"},
      {"a symbolic link to a valid journal",
       [](TransactionLibrary& library, const std::string& valid) {
         const fs::path elsewhere = library.sources.write("journal.json", valid);
         library.lib.link(registration_journal_name, elsewhere);
       },
       "復旧情報が安全な通常ファイルではありません。", "{journal}"},
      {"unparsable",
       [](TransactionLibrary& library, const std::string&) { write_journal(library, "{\"version\": 1,"); },
       "登録復旧情報を読み込めません: EOF while parsing a value at line 1 column 14", "{journal}"},
      {"version 2",
       [](TransactionLibrary& library, const std::string& valid) {
         auto journal = *parse_transaction_journal(valid);
         journal.version = 2;
         write_journal(library, journal_bytes(journal));
       },
       "未対応の登録復旧情報です。", "{journal}"},
      {"a working directory outside the root", with_directory(outside), bad_name, outside},
      {"a parent directory", with_directory(".."), bad_name, ".."},
      {"two components", with_directory(std::string(working_name) + "/inner"), bad_name,
       std::string(working_name) + "/inner"},
      {"an absolute path", with_directory("/tmp/" + std::string(working_name)), bad_name,
       "/tmp/" + std::string(working_name)},
      {"another beginning", with_directory("work-1"), bad_name, "work-1"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    TransactionLibrary library;
    const Transaction t = transaction_of(library, K::new_asset);
    stage(library, t, true);
    put_files(library, t, {State::after, State::absent, State::before});
    c.make(library, journal_bytes(journal_of(t, P::media_published)));
    const Tree staged = testing::snapshot_tree(library.root());
    auto recovered = recover_incomplete_registration(library.root());
    ASSERT_FALSE(recovered);
    EXPECT_EQ(recovered.error().code, "registration_recovery_invalid");
    EXPECT_EQ(recovered.error().message, c.message);
    const std::string path = c.path == "{journal}" ? (library.root() / std::string(registration_journal_name)).native()
                                                   : c.path;
    EXPECT_EQ(recovered.error().path, path);
    EXPECT_TRUE(testing::snapshot_tree(library.root()) == staged);
  }
}

TEST(Recovery, LoadingAndValidationRunItFirst) {
  for (const bool validate : {false, true}) {
    SCOPED_TRACE(validate ? "validate_library" : "load_library");
    TransactionLibrary library;
    const Transaction t = transaction_of(library, K::new_asset);
    stage(library, t, true);
    put_files(library, t, all_after);
    write_journal(library, journal_bytes(journal_of(t, P::catalog_published)));
    if (validate) {
      auto health = validate_library(library.root().native());
      ASSERT_TRUE(health) << health.error().message;
      EXPECT_EQ(health->asset_count, 4u);
    } else {
      auto loaded = load_library(library.root().native());
      ASSERT_TRUE(loaded) << loaded.error().message;
      EXPECT_TRUE(loaded->health.ok);
    }
    EXPECT_FALSE(fs::exists(library.root() / std::string(registration_journal_name)));
    EXPECT_FALSE(fs::exists(library.root() / std::string(working_name)));
  }
}

TEST(Recovery, WithoutJournalLeavesStrayWorkingDirectoriesAlone) {
  TransactionLibrary library;
  library.lib.write(std::string(working_name) + "/media.new", "left behind");
  const Tree before = testing::snapshot_tree(library.root());
  ASSERT_TRUE(recover_incomplete_registration(library.root()));
  EXPECT_TRUE(testing::snapshot_tree(library.root()) == before);
}

TEST(Recovery, RemovesTheTemporaryFilesItsTransactionLeft) {
  TransactionLibrary library;
  const Transaction t = transaction_of(library, K::new_asset);
  stage(library, t, true);
  put_files(library, t, all_before);
  write_journal(library, journal_bytes(journal_of(t, P::prepared)));
  const Tree initial_with_journal = testing::snapshot_tree(library.root());
  library.lib.write("public/images/.badge.png.registration-999-7.tmp", "half a copy");
  library.lib.write("public/.catalog.json.registration-999-9.tmp", "half a catalog");
  library.lib.write("public/images/.badge.png.registration-1000-7.tmp", "another process");
  ASSERT_TRUE(recover_incomplete_registration(library.root()));
  EXPECT_FALSE(fs::exists(library.root() / "public/images/.badge.png.registration-999-7.tmp"));
  EXPECT_FALSE(fs::exists(library.root() / "public/.catalog.json.registration-999-9.tmp"));
  EXPECT_TRUE(fs::exists(library.root() / "public/images/.badge.png.registration-1000-7.tmp"));
  EXPECT_FALSE(fs::exists(library.root() / std::string(working_name)));
  (void)initial_with_journal;
}

// The journal is read only when it is a regular file, and only up to the library's document read
// limit: a sparse or swollen file is refused from its size, before a byte of it is read, and a
// FIFO never blocks recovery, also one swapped in after the journal was examined.
TEST(Recovery, AJournalThatIsNoSmallRegularFileIsNotRead) {
  const std::string journal_name(registration_journal_name);
  struct Case {
    std::string name;
    std::function<void(const fs::path& journal)> make;
    std::string message;
    // Made just before the journal is opened, after its examination found a regular file.
    bool swapped_after_examination = false;
  };
  const auto sparse = [](std::uint64_t size) {
    return [size](const fs::path& journal) {
      platform::UniqueFd fd(::open(journal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      ASSERT_TRUE(fd);
      ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(size)), 0);
    };
  };
  const auto fifo = [](const fs::path& journal) { ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0); };
  const std::string too_large = "ファイル内容を読み込めません: File too large (os error 27)";
  const std::string not_regular = "復旧情報が安全な通常ファイルではありません。";
  const std::vector<Case> cases = {
      {"a sparse file one byte over the limit", sparse(platform::document_read_limit + 1), too_large},
      {"a sparse file of 8 GiB", sparse(8ull << 30), too_large},
      {"a FIFO", fifo, not_regular},
      {"a directory", [](const fs::path& journal) { fs::create_directory(journal); }, not_regular},
      {"a FIFO swapped in after the examination", fifo, "安全な通常ファイルではありません。", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransactionLibrary library;
    const Tree initial = testing::snapshot_tree(library.root());
    const fs::path journal = library.root() / journal_name;
    platform::FaultyFileOps ops;
    if (c.swapped_after_examination) {
      write_journal(library, "{}\n");
      // open_root's openat of `public` is the first, the journal's the second.
      ops.before(platform::FileOp::openat, 2, [&] {
        fs::remove(journal);
        c.make(journal);
      });
    } else {
      c.make(journal);
    }
    auto recovered = recover_incomplete_registration(library.root(), ops);
    ASSERT_FALSE(recovered);
    EXPECT_EQ(recovered.error(), domain::LibraryError("registration_recovery_invalid", c.message, journal.native()));
    EXPECT_EQ(ops.count(platform::FileOp::read), 0);
    fs::remove(journal);
    EXPECT_TRUE(testing::snapshot_tree(library.root()) == initial);
  }
}

// A journal at the limit itself is still read (and here refused as the JSON it is not).
TEST(Recovery, AJournalAtTheReadLimitIsRead) {
  TransactionLibrary library;
  const fs::path journal = library.root() / std::string(registration_journal_name);
  platform::UniqueFd fd(::open(journal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd);
  ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(platform::document_read_limit)), 0);
  auto recovered = recover_incomplete_registration(library.root());
  ASSERT_FALSE(recovered);
  // The file holds only zero bytes: the first is no value.
  EXPECT_EQ(recovered.error().message, "登録復旧情報を読み込めません: expected value at line 1 column 1");
}

// A process id that no process has: the kernel gives out ids below pid_max only. (A child that has
// exited and been waited for would do too, but on a busy machine its id can come round again.)
pid_t finished_process() {
  std::ifstream limit("/proc/sys/kernel/pid_max");
  pid_t pid_max = 0;
  limit >> pid_max;
  EXPECT_GT(pid_max, 1);
  return pid_max;
}

// A kill during a preparation leaves a working directory that no journal names, holding a full
// copy of the staged media. The next exclusive operation removes what a registration made there,
// and nothing else. With both locks held exclusively every such leftover is abandoned, whatever its
// process id (a process of another PID namespace names itself by an id that is someone else's
// here); with only the root directory's lock (the lock file's name is another user's), only those
// of processes that are gone.
TEST(Recovery, TheNextExclusiveOperationRemovesWhatAnAbandonedPreparationMadeWithoutAJournal) {
  const std::string dead = std::to_string(finished_process());
  const std::string alive = std::to_string(::getpid());
  const std::string prefix(registration_directory_prefix);
  const std::string journal_temporary = "." + std::string(registration_journal_name) + ".registration-";
  enum class Gone { never, by_locks, always };
  struct Case {
    std::string name;
    std::string_view kind;  // "staged", "all staged", "nested", "foreign file", "link", "file"
    Gone gone;
  };
  const std::vector<Case> cases = {
      {prefix + dead + "-3", "staged", Gone::always},
      {prefix + dead + "-2", "all staged", Gone::always},
      {prefix + dead + "-1", "empty", Gone::always},
      {journal_temporary + dead + "-5.tmp", "file", Gone::always},
      {prefix + alive + "-3", "staged", Gone::by_locks},  // a running process's (this test's own)
      {prefix + "1-7", "staged", Gone::by_locks},          // pid 1, always running
      {journal_temporary + alive + "-5.tmp", "file", Gone::by_locks},
      // Not only what a registration stages: someone else's, left whole.
      {prefix + dead + "-4", "nested", Gone::never},
      {prefix + dead + "-10", "foreign file", Gone::never},
      {prefix + dead + "-11", "staged directory", Gone::never},
      // Not the program's name form.
      {prefix + dead + "-3-extra", "staged", Gone::never},
      {prefix + "0" + dead + "-3", "staged", Gone::never},
      {prefix + dead + "-", "staged", Gone::never},
      {prefix + dead, "staged", Gone::never},
      {prefix + "x-1", "staged", Gone::never},
      {prefix.substr(1) + dead + "-3", "staged", Gone::never},  // without the leading dot
      {prefix + dead + "-8", "link", Gone::never},               // to a directory outside the root
      {prefix + dead + "-9", "file", Gone::never},               // a regular file, not a directory
      {journal_temporary + dead + "-6.tmp", "staged", Gone::never},  // a directory, not a temporary file
  };
  for (const bool by_locks : {true, false}) {
    SCOPED_TRACE(by_locks ? "both locks held exclusively" : "the root directory's lock alone");
    TransactionLibrary library;
    const std::string outside_file = library.sources.write("kept/media.new", "outside").native();
    for (const Case& c : cases) {
      if (c.kind == "staged" || c.kind == "all staged") {
        library.lib.write(c.name + "/media.new", "a full copy of the media");
        library.lib.write(c.name + "/catalog.new", "[]\n");
        if (c.kind == "all staged") {
          for (std::string_view staged : staged_file_names) library.lib.write(c.name + "/" + std::string(staged), "x");
        }
      } else if (c.kind == "empty") {
        fs::create_directory(library.root() / c.name);
      } else if (c.kind == "nested") {
        library.lib.write(c.name + "/media.new", "a full copy of the media");
        library.lib.write(c.name + "/inner/deeper", "nested");
      } else if (c.kind == "foreign file") {
        library.lib.write(c.name + "/media.new", "a full copy of the media");
        library.lib.write(c.name + "/notes.txt", "someone's notes");
      } else if (c.kind == "staged directory") {
        library.lib.write(c.name + "/media.new/inside", "a directory under a staged name");
      } else if (c.kind == "link") {
        library.lib.link(c.name, fs::path(outside_file).parent_path());
      } else {
        library.lib.write(c.name, "not a directory");
      }
    }
    Tree expected = testing::snapshot_tree(library.root());
    for (const Case& c : cases) {
      if (c.gone == Gone::always || (by_locks && c.gone == Gone::by_locks)) {
        std::erase_if(expected, [&](const auto& entry) {
          return entry.first == c.name || entry.first.starts_with(c.name + "/");
        });
      }
    }
    if (by_locks) {
      auto health = validate_library(library.root().native());
      ASSERT_TRUE(health) << health.error().message;
      EXPECT_TRUE(health->ok);
    } else {
      remove_abandoned_registration_leftovers(library.root(), false);
    }
    const Tree now = testing::snapshot_tree(library.root());
    EXPECT_TRUE(now == expected) << ::testing::PrintToString(now);
    EXPECT_TRUE(fs::exists(outside_file));
  }
}

// A chain of `depth` directories "d" made under `name` (itself made here) relative to `root`,
// one handle at a time, with a file at the bottom: deeper than any path the system resolves.
void make_deep_directories(const fs::path& root, const std::string& name, int depth) {
  ASSERT_EQ(::mkdir((root / name).c_str(), 0700), 0);
  platform::UniqueFd at(::open((root / name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(at);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(at.get(), "d", 0700), 0);
    platform::UniqueFd next(::openat(at.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(next);
    at = std::move(next);
  }
  platform::UniqueFd bottom(::openat(at.get(), "bottom", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ASSERT_TRUE(bottom);
}

// Whether the chain is whole, bottom file included; then (when `remove`) it is taken down from the
// bottom up, climbing through "..", so the fixture's own clean-up meets no path too long for it.
bool deep_directories_whole(const fs::path& root, const std::string& name, int depth, bool remove) {
  platform::UniqueFd at(::open((root / name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!at) return false;
  int reached = 0;
  for (; reached < depth; ++reached) {
    platform::UniqueFd next(::openat(at.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!next) break;
    at = std::move(next);
  }
  const bool whole = reached == depth && ::faccessat(at.get(), "bottom", F_OK, 0) == 0;
  if (!remove) return whole;
  (void)::unlinkat(at.get(), "bottom", 0);
  for (; reached > 0; --reached) {
    platform::UniqueFd up(::openat(at.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!up || ::unlinkat(up.get(), "d", AT_REMOVEDIR) != 0) return false;
    at = std::move(up);
  }
  return whole;
}

// 8,000 nested directories in a gone registration's working directory: no operation ends the
// process or walks into them, also at a small open-file limit, where a walk would give up part
// way; the directory stays whole, and a later operation does not look into it again.
TEST(Recovery, AWorkingDirectoryHoldingADeepTreeIsLeftWholeAndLookedIntoOnce) {
  constexpr int depth = 8'000;
  const std::string name = std::string(registration_directory_prefix) + std::to_string(finished_process()) + "-0";
  TransactionLibrary library;
  make_deep_directories(library.root(), name, depth);
  library.lib.write(name + "/media.new", "a full copy of the media");
  struct rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const struct rlimit small = {64, limit.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &small), 0);
  auto health = validate_library(library.root().native());
  platform::FaultyFileOps ops;
  auto again = validate_library(library.root().native(), ops);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_TRUE(health) << health.error().message;
  EXPECT_TRUE(health->ok);
  ASSERT_TRUE(again) << again.error().message;
  for (const std::string& line : ops.call_lines()) {
    EXPECT_FALSE(line.starts_with("openat " + name) || line.starts_with("readdir " + name)) << line;
  }
  EXPECT_TRUE(fs::exists(library.root() / name / "media.new"));
  EXPECT_TRUE(deep_directories_whole(library.root(), name, depth, true));
}

// Gone registrations' working directories that hold someone else's file as well as a staged one:
// left whole by every validation, and looked into again when their entries change.
struct ForeignLeftovers {
  ForeignLeftovers(TransactionLibrary& library_, int count_) : library(library_), count(count_) {
    // A root made where an earlier test's root was may have its identity: a first sweep forgets
    // what the process remembered of that one, so that the counts below are this root's.
    EXPECT_TRUE(validate_library(library.root().native()));
    others = left_alone_directories_remembered();
    for (int i = 0; i < count; ++i) {
      library.lib.write(name(i) + "/media.new", "a full copy of the media");
      library.lib.write(name(i) + "/notes-0.txt", "someone's notes");
    }
  }
  std::string name(int i) const { return prefix + std::to_string(i); }
  // Every directory's entries change (a rename moves its change time; two names, so that the
  // kernel's cache of names looked up stays the same size).
  void touch(int round) {
    for (int i = 0; i < count; ++i) {
      const fs::path directory = library.root() / name(i);
      fs::rename(directory / ("notes-" + std::to_string((round - 1) % 2) + ".txt"),
                 directory / ("notes-" + std::to_string(round % 2) + ".txt"));
    }
  }
  int left() const {
    return static_cast<int>(std::ranges::count_if(fs::directory_iterator(library.root()), [&](const auto& entry) {
      return entry.path().filename().native().starts_with(prefix);
    }));
  }

  TransactionLibrary& library;
  const int count;
  std::size_t others = 0;  // what the process remembers of other roots
  const std::string prefix = std::string(registration_directory_prefix) + std::to_string(finished_process()) + "-";
};

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

// The sweeper remembers each directory it leaves alone once, by identity with its last change time,
// however often it meets it changed: over 30 validations of a root with 2,000 of them whose entries
// change each time, its memory and each validation's time stay flat.
TEST(Recovery, LeftAloneDirectoriesAreRememberedOnceEachWithFlatMemoryAndTime) {
  constexpr int count = 2'000;
  constexpr int validations = 30;
  TransactionLibrary library;
  ForeignLeftovers leftovers(library, count);
  std::vector<double> seconds;
  std::vector<std::size_t> heap;
  for (int round = 0; round < validations; ++round) {
    if (round > 0) leftovers.touch(round);
    const auto started = std::chrono::steady_clock::now();
    auto health = validate_library(library.root().native());
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    const struct mallinfo2 allocated = ::mallinfo2();
    heap.push_back(allocated.uordblks + allocated.hblkhd);  // large blocks are mapped apart
    ASSERT_TRUE(health) << health.error().message;
    ASSERT_TRUE(health->ok);
    ASSERT_EQ(left_alone_directories_remembered(), leftovers.others + count) << "validation " << round + 1;
  }
  EXPECT_EQ(leftovers.left(), count);
  const double first = median({seconds.begin(), seconds.begin() + 5});
  const double last = median({seconds.end() - 5, seconds.end()});
  const long grown = static_cast<long>(heap.back()) - static_cast<long>(heap.front());
  std::printf("validation with %d left-alone directories: %.1f ms at first, %.1f ms after %d; heap %+ld bytes\n", count,
              first * 1e3, last * 1e3, validations, grown);
  // Remembering each new change time anew grew the heap by about 1.9 MB here, and each validation
  // by a linear search per directory.
  EXPECT_LT(grown, 512 * 1024);
  EXPECT_LT(last, 2.5 * first + 0.02);
}

// A directory left alone is looked into again once its entries change, and removed when what it
// holds is only staged; one gone from the root is forgotten; past the cap a directory is left
// alone without being remembered.
TEST(Recovery, ALeftAloneDirectoryIsForgottenWhenGoneAndLookedIntoWhenItChanges) {
  TransactionLibrary library;
  const int count = static_cast<int>(max_left_alone_remembered) + 100;
  ForeignLeftovers leftovers(library, count);
  ASSERT_TRUE(validate_library(library.root().native()));
  EXPECT_EQ(left_alone_directories_remembered(), max_left_alone_remembered);
  EXPECT_EQ(leftovers.left(), count);

  for (int i = 0; i < count / 2; ++i) fs::remove_all(library.root() / leftovers.name(i));
  fs::remove(library.root() / leftovers.name(count - 1) / "notes-0.txt");
  ASSERT_TRUE(validate_library(library.root().native()));
  const int kept = count - count / 2 - 1;
  EXPECT_EQ(leftovers.left(), kept);
  EXPECT_FALSE(fs::exists(library.root() / leftovers.name(count - 1))) << "its foreign file went, it stayed";
  // The sweep that no longer met the removed ones forgot them; the next has room for the rest.
  ASSERT_TRUE(validate_library(library.root().native()));
  EXPECT_EQ(left_alone_directories_remembered(),
            std::min<std::size_t>(leftovers.others + kept, max_left_alone_remembered));
  EXPECT_EQ(leftovers.left(), kept);
}

// Recovery alone still leaves them (its own rule); and while a journal stays because recovery
// refused it, the operation stops there and nothing is swept.
TEST(Recovery, NothingIsSweptWhileAJournalStays) {
  const std::string leftover = std::string(registration_directory_prefix) + std::to_string(finished_process()) + "-3";
  TransactionLibrary library;
  library.lib.write(leftover + "/media.new", "a full copy of the media");
  ASSERT_TRUE(recover_incomplete_registration(library.root()));
  EXPECT_TRUE(fs::exists(library.root() / leftover / "media.new"));
  write_journal(library, "{\"version\": 1,");
  auto health = validate_library(library.root().native());
  ASSERT_FALSE(health);
  EXPECT_EQ(health.error().code, "registration_recovery_invalid");
  EXPECT_TRUE(fs::exists(library.root() / leftover / "media.new"));
}

}  // namespace
}  // namespace library
