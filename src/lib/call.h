#pragma once
// The contract between the window shell and the command table: the shell hands every call of a
// program command (any name that does not start with "plugin:") to one CommandHandler.

#include <functional>
#include <memory>
#include <string>

namespace commands {
struct PreviewScopeState;
class PreviewScopeAccess;
}  // namespace commands

namespace lib {

// Answers a call exactly once. `ok` true resolves the page's promise with `json`, false rejects it
// with `json` (an error object or a JSON string). `json` is compact JSON text, exactly the bytes the
// page receives. May be called from any thread; the shell carries the answer to the main loop, and
// an answer to a window that has closed meanwhile is dropped.
using Reply = std::function<void(bool ok, std::string json)>;

struct Call {
  std::string name;          // the command name as the page sent it
  std::string args_json;     // the argument object as JSON text ("{}" when the page sent none)
  std::string window_label;  // label of the calling window
  Reply reply;
};

class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  // Returns false when the name is not a program command; the shell then refuses the call with
  // "Command {name} not found". When it returns true, `call.reply` is (or will be) called once.
  virtual bool handle(Call call) = 0;
};

// What start-up hands to the command table for the commands that are given the application's state.
struct Host {
  commands::PreviewScopeState& preview_state;
  commands::PreviewScopeAccess& preview_access;
};

// Builds the handler with every command that is built so far (defined by the command table); a
// command name registered twice ends the program here, at start-up.
[[nodiscard]] std::unique_ptr<CommandHandler> make_command_handler(Host host);

}  // namespace lib
