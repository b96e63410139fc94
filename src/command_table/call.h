#pragma once
// The contract between the window shell and the command table: the shell hands every call of a
// program command (any name that does not start with "plugin:") to one CommandHandler.

#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "json/byte_lists.h"
#include "json/json.h"

namespace command_table {

// Byte lists of at least this many bytes travel beside the JSON text of a call or an answer when
// both ends can carry them (the page bridge can); shorter ones cost less as text.
inline constexpr std::size_t byte_lists_from = 1024;

// Answers a call exactly once. `ok` true resolves the page's promise with `json`, false rejects it
// with `json` (an error object or a JSON string). `json` is compact JSON text, exactly the bytes the
// page receives, but for `bytes`: byte lists of the answer that hold null in the text at their
// pointers ("json/byte_lists.h"). May be called from any thread; the shell carries the answer to the
// main loop, and an answer to a window that has closed meanwhile is dropped.
//
// A reply made from a receiver of text alone gets every byte list written into the text; only one
// made with `with_byte_lists` says that it takes them beside it.
//
// A reply made with an early receiver can also be answered before the answer's one byte list has
// all come (`EarlyReceiver`); the answer given afterwards in the usual way is then dropped.
class Reply {
 public:
  using Receiver = std::function<void(bool ok, std::string json, json::ByteLists bytes)>;
  // Answers with `json` (holding null at `pointer`) at once and gives where the list's `length`
  // bytes go as they come; nullptr when it cannot, and the answer is then given whole as ever.
  using EarlyReceiver =
      std::function<std::unique_ptr<json::ListFiller>(std::string json, std::string pointer, std::size_t length)>;

  Reply() = default;
  template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, Reply> && std::invocable<F&, bool, std::string>)
  Reply(F receiver)  // NOLINT(google-explicit-constructor): every text receiver is a reply
      : receive_([receiver = std::move(receiver)](bool ok, std::string json, json::ByteLists bytes) mutable {
          if (!bytes.empty()) {
            auto whole = json::inline_byte_lists(json, std::move(bytes));
            if (!whole) {
              receiver(false, json::write(json::Value("byte lists without their places: " + whole.error().message)));
              return;
            }
            json = std::move(*whole);
          }
          receiver(ok, std::move(json));
        }) {}

  [[nodiscard]] static Reply with_byte_lists(Receiver receiver, EarlyReceiver early = {}) {
    Reply reply;
    reply.receive_ = std::move(receiver);
    reply.early_ = std::move(early);
    reply.takes_byte_lists_ = true;
    return reply;
  }

  void operator()(bool ok, std::string json, json::ByteLists bytes = {}) const {
    receive_(ok, std::move(json), std::move(bytes));
  }
  explicit operator bool() const { return static_cast<bool>(receive_); }
  [[nodiscard]] bool takes_byte_lists() const { return takes_byte_lists_; }
  // Empty when the reply cannot be answered early.
  [[nodiscard]] const EarlyReceiver& early_receiver() const { return early_; }
  // Moves the early receiver out, for the one caller that answers early; the reply keeps none.
  [[nodiscard]] EarlyReceiver take_early_receiver() { return std::exchange(early_, {}); }

 private:
  Receiver receive_;
  EarlyReceiver early_;
  bool takes_byte_lists_ = false;
};

struct Call {
  std::string name;          // the command name as the page sent it
  std::string args_json;     // the argument object as JSON text ("{}" when the page sent none)
  std::string window_label;  // label of the calling window
  Reply reply;
  // Byte lists of the arguments, beside the text (null there at their pointers).
  json::ByteLists args_bytes = {};
};

class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  // Returns false when the name is not a program command; the shell then refuses the call with
  // "Command {name} not found". When it returns true, `call.reply` is (or will be) called once.
  virtual bool handle(Call call) = 0;
};

}  // namespace command_table
