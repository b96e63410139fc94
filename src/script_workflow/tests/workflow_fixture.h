#pragma once
// A repository root on which the script workflow may run (a public directory, the account catalog
// with "norbia" and its app configuration, the pipeline entry), the fake bun of
// tests/fixtures/script-tools with its per-case control script, and environment variables set for
// one test.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "platform/tests/temp_dir.h"

namespace script_workflow::testing {

namespace fs = std::filesystem;

// Sets an environment variable for one test (absent: unset) and puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::optional<std::string>& value);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir : public platform::testing::TemporaryDirectory {
 public:
  explicit TempDir(std::string_view prefix = "tolmira-script-") : TemporaryDirectory(prefix) {}
  // Every entry below the directory, as relative paths in sorted order.
  std::vector<std::string> entries() const { return entries_of(path()); }
  static std::vector<std::string> entries_of(const fs::path& directory);
};

void write_file(const fs::path& path, std::string_view bytes);
std::string read_file(const fs::path& path);

class WorkflowRoot {
 public:
  // `app` is the account's "tabs.script" value; null leaves the catalog entry without appConfig.
  explicit WorkflowRoot(const json::Value& script_tab = enabled_tab());
  static json::Value enabled_tab();

  const fs::path& root() const { return root_.path(); }
  fs::path client() const { return root() / "accounts" / "norbia"; }
  fs::path run(std::string_view run_id) const { return client() / "runs" / std::string(run_id); }
  void write(std::string_view relative, std::string_view bytes) const;

 private:
  TempDir root_;
};

// The fake bun as the pipeline's bun (through BUN_INSTALL), its control directory, and a private
// TMPDIR, for one test. `control` writes the case's control.mjs (without one a run exits 0
// silently).
class FakeBun {
 public:
  FakeBun();
  void control(std::string_view module_text) const;
  // Every run so far: {cwd, argv, path}.
  std::vector<json::Value> runs() const;
  const fs::path& temporary() const { return temporary_.path(); }

 private:
  TempDir control_;
  TempDir temporary_;
  ScopedVariable bun_install_;
  ScopedVariable fake_bun_;
  ScopedVariable tmpdir_;
};

// The fixture directory of the fake bun and of the media-tool stand-ins.
fs::path script_tools();
fs::path media_tools();

}  // namespace script_workflow::testing
