#pragma once
// The command table: every program command by its exact name, with its mode (on the calling thread
// or as a task of the runtime) and a typed adapter that decodes the call's argument object in table
// order, runs the command function and encodes its result or its error.
//
// An entry is added with the command function and its argument keys in decoding order; the
// function's parameter types choose the decoders and its error type chooses the error family:
//
//   table.add("set_post_status", command_table::Mode::async, &posting::commands::set_post_status,
//             "root", "postId", "status");
//
// Parameters: std::string (text), std::optional<std::string> (optional text), bool,
// std::optional<bool>, std::vector<std::string> (list of texts), json::Value (any JSON, undecoded),
// any other record T through json::read_value<T>. Result: std::expected<R, domain::LibraryError>
// (library family: the error becomes its generic object), std::expected<R, domain::ServiceError>
// (string family: the error becomes the JSON string of its code, or its code, ": " and its detail)
// or std::expected<R, std::string> (string family: the text as it is). R is written by
// command_table::ResultWriter<R>.

#include <concepts>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "domain/library_error.h"
#include "domain/service_error.h"
#include "json/json.h"
#include "json/record.h"
#include "command_table/call.h"

namespace command_table {

class Runtime;

// sync: on the calling thread (the window's). async: as a task of the runtime's worker pool.
// library: on the runtime's library thread, one command at a time in the order of the calls; for
// the asset library's commands, which may wait long for a root's lock or read a whole library and
// must not freeze the window meanwhile. Both asynchronous modes answer from their thread.
enum class Mode { sync, async, library };
enum class ErrorFamily { library, string };

// One answer of a call: `ok` resolves the page's promise with `json`, otherwise it rejects with it.
// `bytes` are the byte lists written beside the text, when the call asked for that.
struct Answer {
  bool ok = false;
  std::string json;
  json::ByteLists bytes = {};
  friend bool operator==(const Answer&, const Answer&) = default;
};

// "invalid args `{key}` for command `{command}`: {detail}", the shell's form for argument errors.
std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail);
// The detail of an absent required key: "command {command} missing required key {key}".
std::string missing_key(std::string_view command, std::string_view key);

// Compact JSON text of a result: through the JSON record framework (records, texts, booleans,
// lists, generic values, optionals). Specialise for a result type the framework cannot write.
template <class T>
struct ResultWriter {
  static std::string write(const T& value) { return json::write_record<T>(value, json::Form::compact); }
  // The same text with byte lists of at least `from` bytes diverted to `bytes`.
  static std::string write(const T& value, json::ByteLists& bytes, std::size_t from) {
    json::Writer out;
    out.divert_byte_lists(bytes, from);
    json::write_to(out, value);
    return out.take();
  }
};
// "Nothing": commands that answer null return std::monostate.
template <>
struct ResultWriter<std::monostate> {
  static std::string write(const std::monostate&) { return "null"; }
};

// Reads one present, non-optional argument value; the error is the JSON reader's message
// ("invalid type: string \"true\", expected a boolean", a record reader's "missing field `x`").
// Specialise for an argument type that the record framework does not read.
template <class T>
struct ArgumentReader {
  static std::expected<T, std::string> read(const json::Value& value) {
    auto decoded = json::read_value<T>(value);
    if (!decoded) return std::unexpected(std::move(decoded.error().message));
    return std::move(*decoded);
  }
  // As `read`, moving the value's byte lists and generic values into the argument: a body that
  // came beside the call is then held once, by the argument, not also by the argument object.
  static std::expected<T, std::string> take(json::Value& value) {
    auto decoded = json::take_value<T>(value);
    if (!decoded) return std::unexpected(std::move(decoded.error().message));
    return std::move(*decoded);
  }
};

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct CommandResult;
template <class R, class E>
struct CommandResult<std::expected<R, E>> {
  using value_type = R;
  using error_type = E;
};

template <class Signature>
struct Signature_;
template <class Ret, class... Params>
struct Signature_<std::function<Ret(Params...)>> {
  using result = Ret;
  using params = std::tuple<std::remove_cvref_t<Params>...>;
};
template <class Fn>
using SignatureOf = Signature_<decltype(std::function{std::declval<Fn>()})>;

// The argument object of a call, looked up by key; anything but an object holds no key.
json::Value* find_argument(json::Value& args, std::string_view key);

// Reads one argument out of the argument object, which is taken from (each key is read once);
// a reader without `take` reads it in place.
template <class T>
std::expected<T, std::string> take_argument(json::Value& value) {
  if constexpr (requires { ArgumentReader<T>::take(value); }) {
    return ArgumentReader<T>::take(value);
  } else {
    return ArgumentReader<T>::read(value);
  }
}

// Decodes one argument: the whole "invalid args" text on failure. The argument's value is taken
// out of `args`, not copied.
template <class T>
std::expected<T, std::string> decode_argument(json::Value& args, std::string_view command, std::string_view key) {
  json::Value* found = find_argument(args, key);
  if constexpr (IsOptional<T>::value) {
    if (found == nullptr || found->is_null()) return T{};
    auto inner = take_argument<typename T::value_type>(*found);
    if (!inner) return std::unexpected(invalid_args(command, key, inner.error()));
    return T{std::move(*inner)};
  } else {
    if (found == nullptr) return std::unexpected(invalid_args(command, key, missing_key(command, key)));
    auto decoded = take_argument<T>(*found);
    if (!decoded) return std::unexpected(invalid_args(command, key, decoded.error()));
    return decoded;
  }
}

// One empty slot per parameter, filled as the arguments decode.
template <class Tuple>
struct Slots;
template <class... T>
struct Slots<std::tuple<T...>> {
  using type = std::tuple<std::optional<T>...>;
};

// Decodes the parameters one by one in table order, stopping at the first failure.
template <class Params, std::size_t I = 0>
std::expected<void, std::string> decode_all(typename Slots<Params>::type& out, json::Value& args,
                                            std::string_view command, const std::vector<std::string>& keys) {
  if constexpr (I == std::tuple_size_v<Params>) {
    return {};
  } else {
    auto value = decode_argument<std::tuple_element_t<I, Params>>(args, command, keys[I]);
    if (!value) return std::unexpected(std::move(value.error()));
    std::get<I>(out).emplace(std::move(*value));
    return decode_all<Params, I + 1>(out, args, command, keys);
  }
}

std::string encode_error(const domain::LibraryError& error);
std::string encode_error(const std::string& error);
std::string encode_error(const domain::ServiceError& error);
}  // namespace detail

// The answer of a failed service command, for a hand-written adapter: the error's text as a JSON
// string, as the typed entries write it.
Answer error_answer(const domain::ServiceError& error);

// The failure answer of a command of `family` whose function threw or was never run: for the
// library family the code "command_failed" with "コマンドを実行できません: {cause}", for the string
// family "{command}_failed: {cause}".
Answer failure_answer(ErrorFamily family, std::string_view command, std::string_view cause);

class CommandTable {
 public:
  // The adapter of an entry: the argument object in, the answer out. Byte lists that came beside
  // the call's text are binary values in `args` ("json/byte_lists.h"); a result's byte lists of at
  // least `divert_from` bytes go beside the answer's text (0: none do). `early`, when not empty,
  // lets the adapter answer before such a list has all come (`Reply::EarlyReceiver`).
  using Adapter = std::function<Answer(json::Value args, std::size_t divert_from, const Reply::EarlyReceiver& early)>;

  // One argument key of a typed entry, in decoding order; `optional` when the key may be absent.
  struct ArgumentKey {
    std::string name;
    bool optional = false;
    friend bool operator==(const ArgumentKey&, const ArgumentKey&) = default;
  };

  struct Entry {
    std::string name;
    Mode mode;
    ErrorFamily family;
    Adapter adapter;
    // The keys the typed adapter reads; a hand-written adapter's keys are not known (`typed` false).
    std::vector<ArgumentKey> keys;
    bool typed;
  };

  // Adds a command. A name that is taken already ends the program with a message naming it: two
  // modules claiming one name is a fault of the build that must show at start-up, never a command
  // that quietly stays the first module's.
  template <class Fn, class... Keys>
    requires(std::convertible_to<Keys, std::string_view> && ...)
  void add(std::string name, Mode mode, Fn fn, Keys... keys) {
    add_entry(typed_entry(std::move(name), mode, std::move(fn), keys...));
  }
  // As `add`, but a taken name leaves the table unchanged and answers false.
  template <class Fn, class... Keys>
    requires(std::convertible_to<Keys, std::string_view> && ...)
  [[nodiscard]] bool try_add(std::string name, Mode mode, Fn fn, Keys... keys) {
    return try_add_entry(typed_entry(std::move(name), mode, std::move(fn), keys...));
  }

  // Adds a command with a hand-written adapter, for an entry whose decoding the typed form cannot
  // express. An exception escaping the adapter becomes the failure answer of `family`. A taken name
  // ends the program, as with `add`.
  void add_adapter(std::string name, Mode mode, ErrorFamily family, Adapter adapter);
  [[nodiscard]] bool try_add_adapter(std::string name, Mode mode, ErrorFamily family, Adapter adapter);

  [[nodiscard]] const Entry* find(std::string_view name) const;
  // Every name, in byte-wise order.
  [[nodiscard]] std::vector<std::string> names() const;

  // Runs the entry on the calling thread whatever its mode: nullopt when the name is not in the
  // table. The argument text is parsed strictly and `args_bytes` placed into it; any exception of
  // the command function becomes the failure answer of its family. The answer carries its byte
  // lists of at least `divert_from` bytes beside its text (0: all in the text).
  [[nodiscard]] std::optional<Answer> invoke(std::string_view name, std::string_view args_json) const;
  [[nodiscard]] static Answer run_entry(const Entry& entry, std::string_view args_json, json::ByteLists args_bytes = {},
                                        std::size_t divert_from = 0, const Reply::EarlyReceiver& early = {});

 private:
  template <class Fn, class... Keys>
  static Entry typed_entry(std::string name, Mode mode, Fn fn, Keys... keys);
  void add_entry(Entry entry);
  [[nodiscard]] bool try_add_entry(Entry entry);

  std::map<std::string, Entry, std::less<>> entries_;
};

// Ends the program because `name` was registered twice.
[[noreturn]] void duplicate_command(std::string_view name);

template <class Fn, class... Keys>
CommandTable::Entry CommandTable::typed_entry(std::string name, Mode mode, Fn fn, Keys... keys) {
  using Sig = detail::SignatureOf<Fn>;
  using Params = typename Sig::params;
  using Result = detail::CommandResult<std::remove_cvref_t<typename Sig::result>>;
  using ResultValue = typename Result::value_type;
  using Error = typename Result::error_type;
  static_assert(std::tuple_size_v<Params> == sizeof...(Keys), "one key per parameter, in decoding order");
  static_assert(std::same_as<Error, domain::LibraryError> || std::same_as<Error, domain::ServiceError> ||
                    std::same_as<Error, std::string>,
                "a command fails with a domain::LibraryError, a domain::ServiceError or a plain string");
  constexpr ErrorFamily family = std::same_as<Error, domain::LibraryError> ? ErrorFamily::library : ErrorFamily::string;

  std::vector<std::string> key_list{std::string(std::string_view(keys))...};
  std::vector<ArgumentKey> argument_keys = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::vector<ArgumentKey>{
        ArgumentKey{key_list[I], detail::IsOptional<std::tuple_element_t<I, Params>>::value}...};
  }(std::make_index_sequence<sizeof...(Keys)>{});
  Adapter adapter = [fn = std::move(fn), key_list = std::move(key_list),
                     command = name](json::Value args, std::size_t divert_from, const Reply::EarlyReceiver&) -> Answer {
    typename detail::Slots<Params>::type slots;
    if (auto decoded = detail::decode_all<Params>(slots, args, command, key_list); !decoded) {
      return Answer{false, json::write(json::Value(decoded.error()))};
    }
    // Decoded: the arguments' text form (and any large body in it) is not kept while the command runs.
    args = json::Value();
    auto result = std::apply([&](auto&... slot) { return std::invoke(fn, std::move(*slot)...); }, slots);
    if (!result) return Answer{false, detail::encode_error(result.error())};
    if constexpr (std::is_void_v<ResultValue>) {
      return Answer{true, "null"};
    } else if constexpr (requires(json::ByteLists& bytes) { ResultWriter<ResultValue>::write(*result, bytes, 1); }) {
      if (divert_from == 0) return Answer{true, ResultWriter<ResultValue>::write(*result)};
      Answer answer{true, {}};
      answer.json = ResultWriter<ResultValue>::write(*result, answer.bytes, divert_from);
      return answer;
    } else {
      return Answer{true, ResultWriter<ResultValue>::write(*result)};
    }
  };
  return Entry{std::move(name), mode, family, std::move(adapter), std::move(argument_keys), true};
}

// Serves the calls of the shell from a table: sync entries on the calling thread, async entries as
// runtime tasks. Every taken call is answered exactly once.
class TableHandler final : public CommandHandler {
 public:
  TableHandler(std::shared_ptr<const CommandTable> table, std::shared_ptr<Runtime> runtime);
  bool handle(Call call) override;

 private:
  std::shared_ptr<const CommandTable> table_;
  std::shared_ptr<Runtime> runtime_;
};

}  // namespace command_table
