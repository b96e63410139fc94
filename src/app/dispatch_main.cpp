// tolmira-dispatch: feeds the program's command table without a window, for command tests.
//
//   tolmira-dispatch                  the conversation below
//   tolmira-dispatch --list-commands  every command of the table, one a line, byte-wise order:
//                                     its name, then its argument keys in decoding order, each
//                                     after a space, an optional one ending in "?"; " *" for a
//                                     command whose hand-written adapter reads keys unknown here
//
// Standard input: one call a line, {"cmd": NAME, "args": {...}} ("args" may be left out).
// Standard output: one line a call, {"ok":true,"value":RESULT} or {"ok":false,"error":ERROR}, with
// RESULT and ERROR exactly the bytes the web view would receive. Each call is answered (and the
// line flushed) before the next line is read, so a test can drive it as a conversation. Blank lines
// are skipped; the driver exits 0 at the end of its input.

#include <expected>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/command_registry.h"
#include "app/dispatch.h"
#include "central_api/endpoint.h"
#include "preview_scope/preview_scope.h"
#include "json/json.h"
#include "command_table/call.h"
#include "command_table/command_table.h"

namespace {

// There is no web view to open directories to: the scope moves are remembered and succeed, so the
// library commands behave as in the program, and nothing is ever served.
class RecordingPreviewAccess final : public preview_scope::commands::PreviewScopeAccess {
 public:
  std::expected<void, std::string> allow_directory(const std::filesystem::path& directory) override {
    std::lock_guard lock(mutex_);
    moves_.emplace_back("allow", directory);
    return {};
  }
  std::expected<void, std::string> forbid_directory(const std::filesystem::path& directory) override {
    std::lock_guard lock(mutex_);
    moves_.emplace_back("forbid", directory);
    return {};
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::filesystem::path>> moves_;  // guarded by mutex_
};

std::string envelope(bool ok, const std::string& json_text) {
  return std::string(ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":") + json_text + "}";
}

std::string error_line(const std::string& text) { return envelope(false, json::write(json::Value(text))); }

bool blank(const std::string& line) { return line.find_first_not_of(" \t\r\n") == std::string::npos; }

// One input line to one output line.
std::string answer_line(command_table::CommandHandler& handler, const std::string& line) {
  auto parsed = json::parse(line);
  if (!parsed) return error_line("invalid call line: " + parsed.error().message);
  const auto* request = parsed->get_ptr<const json::Object*>();
  if (request == nullptr) return error_line("invalid call line: expected an object with \"cmd\" and \"args\"");
  auto cmd = request->find("cmd");
  const auto* name_text = cmd == request->end() ? nullptr : cmd->second.get_ptr<const std::string*>();
  if (name_text == nullptr) return error_line("invalid call line: \"cmd\" must be a string");
  std::string name = *name_text;
  auto args = request->find("args");
  std::string args_json = args == request->end() || args->second.is_null() ? std::string("{}")
                                                                           : json::write(args->second);

  auto answered = std::make_shared<std::promise<std::string>>();
  auto reply = [answered](bool ok, std::string json_text) {
    // The table answers once; the promise would refuse a second answer anyway.
    try {
      answered->set_value(envelope(ok, json_text));
    } catch (const std::future_error&) {
    }
  };
  auto future = answered->get_future();
  if (!handler.handle(command_table::Call{name, std::move(args_json), "main", std::move(reply)})) {
    return error_line("Command " + name + " not found");
  }
  return future.get();
}

}  // namespace

namespace app {

int run_dispatch(command_table::CommandHandler& handler, std::istream& in, std::ostream& out) {
  std::string line;
  while (std::getline(in, line)) {
    if (blank(line)) continue;
    out << answer_line(handler, line) << '\n';
    out.flush();
  }
  return 0;
}

}  // namespace app

#ifndef TOLMIRA_DISPATCH_NO_MAIN
namespace {

// One line of --list-commands.
std::string command_line(const command_table::CommandTable::Entry& entry) {
  std::string line = entry.name;
  if (!entry.typed) return line + " *";
  for (const auto& key : entry.keys) line += " " + key.name + (key.optional ? "?" : "");
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  // Command tests point the orchestrator commands at a loopback fake with its own CA.
  central_api::use_test_endpoint_from_environment();
  preview_scope::commands::PreviewScopeState preview_state;
  RecordingPreviewAccess preview_access;
  const std::string_view option = argc > 1 ? argv[1] : "";
  if (argc == 2 && option == "--list-commands") {
    auto table = app::make_command_table(preview_state, preview_access);
    for (const std::string& name : table->names()) std::cout << command_line(*table->find(name)) << '\n';
    return 0;
  }
  if (argc > 1) {
    std::cerr << "usage: tolmira-dispatch [--list-commands]\n";
    return 2;
  }
  auto handler = app::make_command_handler(preview_state, preview_access);
  return app::run_dispatch(*handler, std::cin, std::cout);
}
#endif
