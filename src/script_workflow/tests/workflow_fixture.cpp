/*
 * Builds the surroundings the workflow tests run in: a root with account files, environment
 * variables that are put back afterwards, and a fake bun. A test steers that bun by writing
 * control.mjs and learns what it was asked to do from runs.jsonl. The file helpers throw on
 * failure, so a broken setup is not mistaken for a test result.
 */
#include "script_workflow/tests/workflow_fixture.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace script_workflow::testing {

// The old value is copied before setenv, which may invalidate the pointer from getenv. If old_
// stays empty, the variable was unset and the destructor removes it again, which differs from
// restoring an empty string.
ScopedVariable::ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedVariable::~ScopedVariable() {
  if (old_) {
    ::setenv(name_, old_->c_str(), 1);
  } else {
    ::unsetenv(name_);
  }
}

std::vector<std::string> TempDir::entries_of(const fs::path& directory) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    out.push_back(fs::relative(entry.path(), directory).string());
  }
  // Directory iteration has no fixed order, so tests could not compare the list unsorted.
  std::ranges::sort(out);
  return out;
}

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The buffer takes its size from the file before reading; file_size throws if the file is missing,
// and a short read fails the stream.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(fs::file_size(path), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

json::Value WorkflowRoot::enabled_tab() { return json::Value{{"enabled", true}, {"workflow", "recorded-footage-v1"}}; }

// A null script_tab leaves out both app.json and the appConfig entry that points to it, giving an
// account without app settings.
WorkflowRoot::WorkflowRoot(const json::Value& script_tab) : root_("tolmira-script-root-") {
  fs::create_directories(root() / "public");
  write("public/catalog.json", "[]\n");
  json::Value account = {{"slug", "norbia"},
                         {"displayName", "ノルビア"},
                         {"status", "active"},
                         {"icon", "N"},
                         {"enabledAssetTypes", json::Value::array({"video"})}};
  if (!script_tab.is_null()) {
    account["appConfig"] = "accounts/norbia/app.json";
    write("accounts/norbia/app.json",
          json::write(json::Value{{"schemaVersion", 1}, {"tabs", {{"script", script_tab}}}}));
  }
  write("accounts/catalog.json", json::write(json::Value{{"accounts", json::Value::array({account})}}));
  write("accounts/norbia/src/cli.ts", "// the client's pipeline entry; the fake bun never reads it\n");
}

void WorkflowRoot::write(std::string_view relative, std::string_view bytes) const {
  write_file(root() / std::string(relative), bytes);
}

// The variables take their values from control_ and temporary_, so both directories must be
// declared ahead of them: members are initialised in declaration order. Destruction runs in
// reverse, restoring the environment before the directories are destroyed.
FakeBun::FakeBun()
    : control_("tolmira-fake-bun-"),
      temporary_("tolmira-script-tmp-"),
      bun_install_("BUN_INSTALL", script_tools().string()),
      fake_bun_("TOLMIRA_FAKE_BUN", control_.path().string()),
      tmpdir_("TMPDIR", temporary_.path().string()) {}

void FakeBun::control(std::string_view module_text) const { write_file(control_.path() / "control.mjs", module_text); }

// Each line of the record is one run as JSON. If the file does not exist, the first getline fails
// and the result is empty.
std::vector<json::Value> FakeBun::runs() const {
  std::vector<json::Value> out;
  std::ifstream in(control_.path() / "runs.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(json::parse(line).value());
  }
  return out;
}

fs::path script_tools() { return TOLMIRA_SCRIPT_FIXTURES; }
fs::path media_tools() { return TOLMIRA_MEDIA_FIXTURES; }

}  // namespace script_workflow::testing
