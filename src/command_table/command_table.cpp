#include "command_table/command_table.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <type_traits>

#include "command_table/page_events.h"
#include "command_table/runtime.h"

namespace command_table {

namespace {
std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto part : parts) out.append(part);
  return out;
}
}  // namespace

std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail) {
  return concat({"invalid args `", key, "` for command `", command, "`: ", detail});
}

std::string missing_key(std::string_view command, std::string_view key) {
  return concat({"command ", command, " missing required key ", key});
}

namespace detail {

json::Value* find_argument(json::Value& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto found = args.find(key);
  return found == args.end() ? nullptr : &*found;
}

std::string encode_error(const domain::LibraryError& error) {
  return json::write(domain::library_error_to_value(error));
}

std::string encode_error(const std::string& error) { return json::write(json::Value(error)); }

std::string encode_error(const domain::ServiceError& error) { return encode_error(error.text()); }

}  // namespace detail

Answer error_answer(const domain::ServiceError& error) { return Answer{false, detail::encode_error(error)}; }

Answer failure_answer(ErrorFamily family, std::string_view command, std::string_view cause) {
  if (family == ErrorFamily::library) {
    return Answer{false, detail::encode_error(domain::LibraryError(
                             "command_failed", domain::with_cause("コマンドを実行できません", cause)))};
  }
  return Answer{false, detail::encode_error(concat({command, "_failed: ", cause}))};
}

void duplicate_command(std::string_view name) {
  std::fprintf(stderr, "duplicate command name `%.*s`: it is registered twice\n", static_cast<int>(name.size()),
               name.data());
  std::fflush(stderr);
  std::abort();
}

bool CommandTable::try_add_entry(Entry entry) {
  if (entries_.contains(entry.name)) return false;
  std::string name = entry.name;
  entries_.emplace(std::move(name), std::move(entry));
  return true;
}

void CommandTable::add_entry(Entry entry) {
  std::string name = entry.name;
  if (!try_add_entry(std::move(entry))) duplicate_command(name);
}

void CommandTable::add_adapter(std::string name, Mode mode, ErrorFamily family, Adapter adapter) {
  add_entry(Entry{std::move(name), mode, family, std::move(adapter), {}, false});
}

bool CommandTable::try_add_adapter(std::string name, Mode mode, ErrorFamily family, Adapter adapter) {
  return try_add_entry(Entry{std::move(name), mode, family, std::move(adapter), {}, false});
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  auto found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) out.push_back(name);
  return out;
}

std::optional<Answer> CommandTable::invoke(std::string_view name, std::string_view args_json) const {
  const Entry* entry = find(name);
  if (entry == nullptr) return std::nullopt;
  return run_entry(*entry, args_json);
}

Answer CommandTable::run_entry(const Entry& entry, std::string_view args_json, json::ByteLists args_bytes,
                               std::size_t divert_from, const Reply::EarlyReceiver& early) {
  try {
    auto args = json::parse(args_json);
    if (!args) {
      // The shell always sends an object; text that is not JSON at all has no key to name.
      return Answer{
          false, detail::encode_error(concat({"invalid args for command `", entry.name, "`: ", args.error().message}))};
    }
    if (auto placed = json::place_byte_lists(*args, std::move(args_bytes)); !placed) {
      return Answer{false, detail::encode_error(
                               concat({"invalid args for command `", entry.name, "`: ", placed.error().message}))};
    }
    return entry.adapter(std::move(*args), divert_from, early);
  } catch (...) {
    return failure_answer(entry.family, entry.name, describe_exception(std::current_exception()));
  }
}

namespace {

static_assert(std::is_nothrow_move_constructible_v<Reply>, "taking over a reply must not throw");

// Carries a call's reply so that it is answered exactly once: a second answer is dropped, and a
// call that is dropped unanswered (its task never ran) is answered with its family's failure.
class Responder {
 public:
  // Takes the reply only once everything that can throw has been built, so a failed construction
  // leaves the caller's reply in place to answer with.
  Responder(Reply& reply, ErrorFamily family, std::string_view name)
      : name_(name), family_(family), reply_(std::move(reply)) {}
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder() {
    if (!answered_.load()) fail("the command task did not run");
  }

  void answer(Answer answer) noexcept {
    if (answered_.exchange(true)) return;
    if (!reply_) return;
    try {
      reply_(answer.ok, std::move(answer.json), std::move(answer.bytes));
    } catch (...) {
      // The shell's reply carries the answer to the main loop; it has nothing to hand back here.
    }
  }

  // Answers with the failure of the command's family. Building that answer allocates; should even
  // that fail, the call still gets a rejection rather than none.
  void fail(std::string_view cause) noexcept {
    try {
      answer(failure_answer(family_, name_, cause));
    } catch (...) {
      answer(Answer{false, "null"});
    }
  }

 private:
  // Declared in construction order: reply_ last (see the constructor).
  std::string name_;
  ErrorFamily family_;
  Reply reply_;
  // Set by the first answer, from whichever thread gives it; reply_ is only touched by that one.
  std::atomic<bool> answered_{false};
};

// The text of the exception being handled; empty when even that cannot be had.
std::string current_cause() noexcept {
  try {
    return describe_exception(std::current_exception());
  } catch (...) {
    return {};
  }
}

// The last resort when not even a Responder could be made: answer through the bare reply.
void reply_failure(const Reply& reply, const CommandTable::Entry& entry, std::string_view cause) noexcept {
  if (!reply) return;
  try {
    Answer failure = failure_answer(entry.family, entry.name, cause);
    reply(failure.ok, std::move(failure.json));
  } catch (...) {
  }
}

}  // namespace

TableHandler::TableHandler(std::shared_ptr<const CommandTable> table, std::shared_ptr<Runtime> runtime)
    : table_(std::move(table)), runtime_(std::move(runtime)) {}

bool TableHandler::handle(Call call) {
  const CommandTable::Entry* entry = table_->find(call.name);
  if (entry == nullptr) return false;
  // From here on the call is taken: whatever fails below still answers it, exactly once, and no
  // exception travels back into the shell, which calls us from a GLib signal handler.
  // Asked before the reply moves into the responder.
  const std::size_t byte_lists = call.reply.takes_byte_lists() ? byte_lists_from : 0;
  Reply::EarlyReceiver early = call.reply.take_early_receiver();
  std::shared_ptr<Responder> responder;
  try {
    responder = std::make_shared<Responder>(call.reply, entry->family, entry->name);
  } catch (...) {
    reply_failure(call.reply, *entry, current_cause());
    return true;
  }
  try {
    if (entry->mode == Mode::sync || !runtime_) {
      const CallingWindow caller(call.window_label);
      responder->answer(CommandTable::run_entry(*entry, call.args_json, std::move(call.args_bytes), byte_lists, early));
      return true;
    }
    // The task holds the table so the entry outlives the handler, should the handler go first.
    auto task = [table = table_, entry, responder, args = std::move(call.args_json),
                 bytes = std::make_shared<json::ByteLists>(std::move(call.args_bytes)), byte_lists,
                 early = std::move(early), window = std::move(call.window_label)]() {
      const CallingWindow caller(window);
      responder->answer(CommandTable::run_entry(*entry, args, std::move(*bytes), byte_lists, early));
    };
    const bool queued = entry->mode == Mode::library ? runtime_->spawn_library(std::move(task))
                                                     : runtime_->spawn(std::move(task));
    if (!queued) responder->fail("the asynchronous runtime has stopped");
  } catch (...) {
    // Should the task have been queued after all, the first of the two answers is the one given.
    responder->fail(current_cause());
  }
  return true;
}

}  // namespace command_table
