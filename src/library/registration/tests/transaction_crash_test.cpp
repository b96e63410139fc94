// The registration transaction stopped at every step, and failed at every flush, rename, unlink
// and write: whatever happened, the next recovery leaves the library exactly as it was before the
// transaction or exactly as the transaction left it, with nothing of the transaction remaining and
// a healthy validation.

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <map>
#include <string>

#include "library/registration/recovery.h"
#include "library/registration/registration_journal.h"
#include "library/registration/tests/transaction_fixture.h"
#include "library/validation/validation.h"
#include "platform/file_ops_twin.h"

namespace library {
namespace {

namespace fs = std::filesystem;
using platform::FaultyFileOps;
using platform::FileOp;
using testing::Scenario;
using testing::TransactionLibrary;
using testing::Tree;

// Thrown just before a call: the call is never made and nothing after it runs, as in a crash
// (descriptors close on the way out, which changes nothing on disk).
struct Stop {};

struct Reference {
  Tree before;
  Tree after;
  std::vector<platform::FileCall> calls;
};

testing::UnflushedFileOps unflushed;

Reference reference_run(const Scenario& scenario) {
  TransactionLibrary library;
  Reference reference;
  reference.before = testing::snapshot_tree(library.root());
  FaultyFileOps ops(unflushed);
  auto done = scenario.run(library, ops);
  if (scenario.succeeds) {
    EXPECT_TRUE(done) << scenario.name << ": " << (done ? "" : done.error().message);
  } else {
    EXPECT_EQ(done ? "" : done.error().code, "registration_validation_failed");
  }
  reference.after = testing::snapshot_tree(library.root());
  reference.calls = ops.calls();
  return reference;
}

// The first entry in which two trees differ, for the failure message.
std::string difference(const Tree& now, const Tree& expected) {
  for (const auto& [path, entry] : now) {
    const auto found = expected.find(path);
    if (found == expected.end()) return "unexpected " + path;
    if (found->second != entry) return "changed " + path;
  }
  for (const auto& [path, entry] : expected) {
    if (!now.contains(path)) return "missing " + path;
  }
  return "none";
}

bool rolls_forward(TransactionPhase phase) {
  return phase == TransactionPhase::catalog_published || phase == TransactionPhase::validated;
}

// Recovery after the interruption, then the library judged against both states.
void expect_recovered(const fs::path& root, const Reference& reference, bool succeeded, const std::string& label) {
  const std::optional<RegistrationJournal> journal = testing::journal_on_disk(root);
  if (succeeded) {
    EXPECT_FALSE(journal) << label << ": a finished transaction left its journal";
  }
  auto recovered = recover_incomplete_registration(root, unflushed);
  ASSERT_TRUE(recovered) << label << ": " << recovered.error().code << " " << recovered.error().message;
  const domain::LibraryHealth health = validate_canonical_library(root);
  EXPECT_TRUE(health.ok) << label << ": " << (health.errors.empty() ? "" : health.errors.front().message);

  const Tree now = testing::snapshot_tree(root);
  if (journal) {
    const Tree& expected = rolls_forward(journal->phase) ? reference.after : reference.before;
    EXPECT_TRUE(now == expected) << label << ": not the " << (rolls_forward(journal->phase) ? "after" : "before")
                                 << "-state (" << difference(now, expected) << ")";
    return;
  }
  bool leftovers = false;
  // Nothing under `public` is made before the journal names it: only the working directory (and the
  // journal's temporary file) may stay.
  const Tree kept = testing::without_unjournaled_leftovers(now, leftovers);
  if (succeeded) {
    EXPECT_TRUE(now == reference.after) << label << ": success did not leave the after-state ("
                                        << difference(now, reference.after) << ")";
  } else {
    EXPECT_TRUE(kept == reference.before || (!leftovers && now == reference.after))
        << label << ": neither the before- nor the after-state (" << difference(kept, reference.before) << ")";
  }
}

class TransactionInterrupted : public ::testing::TestWithParam<Scenario> {};

TEST_P(TransactionInterrupted, BeforeEveryCallRecoversToTheStateItsJournalNames) {
  const Scenario& scenario = GetParam();
  const Reference reference = reference_run(scenario);
  ASSERT_EQ(reference.before != reference.after, scenario.succeeds);
  std::map<FileOp, int> seen;
  for (const platform::FileCall& call : reference.calls) {
    if (call.op == FileOp::point) continue;
    const int nth = ++seen[call.op];
    const std::string label = scenario.name + ", stopped before " + std::string(platform::file_op_name(call.op)) +
                              " #" + std::to_string(nth) + " (" + call.subject + ")";
    TransactionLibrary library;
    FaultyFileOps ops(unflushed);
    ops.before(call.op, nth, [] { throw Stop{}; });
    bool stopped = false;
    try {
      (void)scenario.run(library, ops);
    } catch (const Stop&) {
      stopped = true;
    }
    ASSERT_TRUE(stopped) << label << ": the run took another path";
    expect_recovered(library.root(), reference, false, label);
    if (::testing::Test::HasFailure()) return;
  }
}

TEST_P(TransactionInterrupted, EveryFailedFlushRenameUnlinkAndWriteRecovers) {
  const Scenario& scenario = GetParam();
  const Reference reference = reference_run(scenario);
  std::map<FileOp, int> counts;
  for (const platform::FileCall& call : reference.calls) ++counts[call.op];
  for (const FileOp op : {FileOp::fsync, FileOp::renameat, FileOp::renameat2, FileOp::unlinkat, FileOp::write}) {
    for (int nth = 1; nth <= counts[op]; ++nth) {
      const std::string label = scenario.name + ", " + std::string(platform::file_op_name(op)) + " #" +
                                std::to_string(nth) + " failed";
      TransactionLibrary library;
      FaultyFileOps ops(unflushed);
      ops.fail(op, nth, EIO);
      const bool succeeded = scenario.run(library, ops).has_value();
      expect_recovered(library.root(), reference, succeeded, label);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, TransactionInterrupted, ::testing::ValuesIn(testing::transaction_scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& param_info) {
                           std::string name;
                           for (const char c : param_info.param.name)
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

}  // namespace
}  // namespace library
