/*
 * Checks the path of a command from its argument text to the delivered reply. Most tests build a
 * table with make_table or echo_table, call invoke or run_entry directly and compare the exact
 * JSON of the Answer. The handler tests send a Call through a TableHandler and a Runtime instead,
 * and look at what the reply received. Sync entries answer on the calling thread and async ones on
 * a worker, so tests of the latter wait on a future, poll, or destroy the runtime before reading
 * results. Whatever a reply captures by reference must outlive the queued tasks.
 */
#include "command_table/command_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <thread>
#include <vector>

#include "command_table/runtime.h"

namespace {

// A body of bytes inside a record, as the relays carry theirs.
struct Envelope {
  std::string path;
  // Optional, so that the text can hold null here while the bytes travel beside it under the
  // pointer `/request/body`.
  std::optional<std::vector<std::uint8_t>> body;
};

// A closed test-only record, read the way the named argument records are.
struct Query {
  std::string audience;
  // An absent page is left out when the record is written: `["common"]` comes back as
  // `{"audience":"common"}`, without a null.
  std::optional<std::uint32_t> page;
  friend bool operator==(const Query&, const Query&) = default;
};

}  // namespace

// A specialization has to stand in a namespace that encloses json and come before the first use
// that would instantiate the template. That is why the unnamed namespace closes above and opens
// again below.
template <>
struct json::Record<Query> {
  // This text reaches the caller in a type error: "expected struct Query".
  static constexpr std::string_view name = "Query";
  // The order counts. An array is read by position, so `["common"]` fills audience, and the
  // unknown-field message lists the names in this order.
  static constexpr auto members =
      std::make_tuple(json::field("audience", &Query::audience), json::field("page", &Query::page));
  // Makes an extra key an error. Extra keys beside the arguments themselves are ignored, as the
  // `every_kind` cases show.
  static constexpr auto unknown = json::Unknown::refuse;
};

template <>
struct json::Record<Envelope> {
  static constexpr std::string_view name = "Envelope";
  // Answers are written in this order, path before body, and the expected texts of the byte list
  // tests rely on it.
  static constexpr auto members =
      std::make_tuple(json::field("path", &Envelope::path), json::field("body", &Envelope::body));
};

namespace {

using command_table::Answer;
using command_table::Mode;

// A test-only entry with every argument kind, in the order the table decodes them.
std::expected<json::Value, domain::LibraryError> every_kind(std::string root, std::string asset_id, bool live,
                                                            std::optional<bool> now, std::optional<std::string> page_id,
                                                            std::vector<std::string> footage, json::Value plan) {
  // The echo is a generic JSON object, whose keys are written sorted. Expected answers therefore
  // start with `assetId`, although `root` is set first.
  json::Value echo = json::Value::object();
  echo["root"] = root;
  echo["assetId"] = asset_id;
  echo["live"] = live;
  // Both branches must have the type json::Value for the conditional to compile. A missing
  // argument and an explicit null both end up as null here.
  echo["now"] = now ? json::Value(*now) : json::Value(nullptr);
  echo["pageId"] = page_id ? json::Value(*page_id) : json::Value(nullptr);
  echo["footage"] = footage;
  echo["plan"] = plan;
  return echo;
}

// Builds the table that most tests share. `runs` may be null; otherwise the `update_asset` entry
// keeps the pointer, so the counter must outlive the table. The checks are EXPECT, since ASSERT
// cannot be used in a function that returns a value.
command_table::CommandTable make_table(std::atomic<int>* runs = nullptr) {
  command_table::CommandTable table;
  // Keys are matched to the parameters by position, not by name: the seventh key `productionPlan`
  // feeds the parameter `plan`. Errors name the key, while the echo uses `plan`.
  EXPECT_TRUE(table.try_add("every_kind", Mode::sync, &every_kind, "root", "assetId", "live", "now", "pageId",
                            "footage", "productionPlan"));
  EXPECT_TRUE(table.try_add(
      "update_asset", Mode::sync,
      [runs](const std::string&, const std::string&) -> std::expected<std::monostate, domain::LibraryError> {
        // Counts real executions, so a test can tell a refused call from one that ran.
        if (runs) ++*runs;
        // A monostate result is written as `null`.
        return std::monostate{};
      },
      "root", "assetId"));
  // The text mixes characters beyond ASCII with a newline: the answer keeps the former as they are
  // and escapes the latter as `\n`.
  EXPECT_TRUE(table.try_add("no_args", Mode::sync,
                            []() -> std::expected<std::string, std::string> { return std::string("「ok」\n"); }));
  EXPECT_TRUE(table.try_add("library_failure", Mode::sync, []() -> std::expected<bool, domain::LibraryError> {
    // The five values come out under `code`, `message`, `path`, `assetId` and `field`, in that
    // order.
    return std::unexpected(domain::LibraryError("c", "失敗しました。", "/p", "a", "f"));
  }));
  EXPECT_TRUE(table.try_add(
      "string_failure", Mode::async,
      [](std::string token) -> std::expected<std::monostate, domain::ServiceError> {
        // Code and message are joined into one string, so the token `401` gives
        // "central_api_credential_rejected: 401".
        return std::unexpected(domain::ServiceError("central_api_credential_rejected", token));
      },
      "token"));
  // This entry and the next throw the same exception. The error type in the signature decides the
  // form of the answer: an object with the code `command_failed` here, the string
  // "string_throws_failed: boom" there.
  EXPECT_TRUE(table.try_add("library_throws", Mode::sync,
                            []() -> std::expected<bool, domain::LibraryError> { throw std::runtime_error("boom"); }));
  EXPECT_TRUE(table.try_add("string_throws", Mode::async,
                            []() -> std::expected<bool, std::string> { throw std::runtime_error("boom"); }));
  EXPECT_TRUE(table.try_add("health", Mode::sync, []() -> std::expected<domain::LibraryHealth, domain::LibraryError> {
    // The two empty optionals of the inner error are left out of the answer instead of being
    // written as null.
    return domain::LibraryHealth{false, 2, "unknown", {{"c", "m", "a", std::nullopt, std::nullopt}}};
  }));
  EXPECT_TRUE(table.try_add(
      "search", Mode::async,
      [](std::string root, Query query) -> std::expected<Query, domain::LibraryError> {
        if (root.empty()) return std::unexpected(domain::LibraryError("invalid_search", "検索できません。"));
        return query;
      },
      "root", "query"));
  EXPECT_TRUE(table.try_add(
      "texts", Mode::sync,
      [](std::vector<std::string> items) -> std::expected<std::vector<std::string>, std::string> { return items; },
      "items"));
  return table;
}

// The spaces around `/r` show that text is not trimmed, and `z` before `a` shows that a generic
// value is written with sorted keys.
const char* const full_args =
    R"({"root":" /r ","assetId":"a","live":false,"now":true,"pageId":"p","footage":["x","y"],)"
    R"("productionPlan":{"z":1,"a":[1.5,null]}})";

// Builds the expected error with invalid_args and the JSON writer, so quotes inside a detail are
// escaped for the cases. The wording of the prefix itself is pinned by tests that spell it out,
// such as ArgumentErrorRunsNothing.
std::string every_kind_error(std::string_view key, std::string_view detail) {
  return json::write(json::Value(command_table::invalid_args("every_kind", key, detail)));
}

TEST(CommandTableDecoding, DecodesEveryKindInTableOrder) {
  const auto table = make_table();
  struct Case {
    const char* name;
    std::string args;
    Answer expected;
  };
  // The cases fix three degrees of strictness: an optional argument may be missing or null, a
  // generic JSON argument may be null but not missing, and the others must be present with the
  // right kind. Decoding stops at the first failure in table order: with `root` a number,
  // `assetId` missing and `live` a text, only `root` is reported.
  const Case cases[] = {
      {"all present, text unchanged, JSON value sorted",
       full_args,
       {true, R"({"assetId":"a","footage":["x","y"],"live":false,"now":true,"pageId":"p",)"
              R"("plan":{"a":[1.5,null],"z":1},"root":" /r "})"}},
      {"optional arguments absent, extra keys ignored",
       R"({"extra":1,"root":"r","assetId":"a","live":true,"footage":[],"productionPlan":null})",
       {true, R"({"assetId":"a","footage":[],"live":true,"now":null,"pageId":null,"plan":null,"root":"r"})"}},
      {"optional arguments null",
       R"({"root":"r","assetId":"a","live":true,"now":null,"pageId":null,"footage":[],"productionPlan":0})",
       {true, R"({"assetId":"a","footage":[],"live":true,"now":null,"pageId":null,"plan":0,"root":"r"})"}},
      {"missing first key", "{}", {false, every_kind_error("root", "command every_kind missing required key root")}},
      {"not an object holds no key",
       "[1]",
       {false, every_kind_error("root", "command every_kind missing required key root")}},
      {"snake_case key is not the camelCase key",
       R"({"root":"r","asset_id":"a"})",
       {false, every_kind_error("assetId", "command every_kind missing required key assetId")}},
      {"first failure in table order wins",
       R"({"root":1,"live":"true"})",
       {false, every_kind_error("root", "invalid type: integer `1`, expected a string")}},
      {"boolean given as text",
       R"({"root":"r","assetId":"a","live":"true"})",
       {false, every_kind_error("live", "invalid type: string \"true\", expected a boolean")}},
      {"missing boolean",
       R"({"root":"r","assetId":"a","footage":[]})",
       {false, every_kind_error("live", "command every_kind missing required key live")}},
      {"required text null",
       R"({"root":null})",
       {false, every_kind_error("root", "invalid type: null, expected a string")}},
      {"optional boolean of the wrong kind",
       R"({"root":"r","assetId":"a","live":true,"now":1.0})",
       {false, every_kind_error("now", "invalid type: floating point `1.0`, expected a boolean")}},
      {"optional text of the wrong kind",
       R"({"root":"r","assetId":"a","live":true,"pageId":{}})",
       {false, every_kind_error("pageId", "invalid type: map, expected a string")}},
      {"list element of the wrong kind",
       R"({"root":"r","assetId":"a","live":true,"footage":["x",2]})",
       {false, every_kind_error("footage", "invalid type: integer `2`, expected a string")}},
      {"list given as text",
       R"({"root":"r","assetId":"a","live":true,"footage":"x"})",
       {false, every_kind_error("footage", "invalid type: string \"x\", expected a sequence")}},
      {"JSON value missing",
       R"({"root":"r","assetId":"a","live":true,"footage":[]})",
       {false, every_kind_error("productionPlan", "command every_kind missing required key productionPlan")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table.invoke("every_kind", c.args), c.expected) << c.name;
  }
}

TEST(CommandTableDecoding, NamedRecordsUseTheirReaderAndItsMessage) {
  const auto table = make_table();
  struct Case {
    const char* args;
    Answer expected;
  };
  // Fixes the command and key, so a case gives the reader's detail alone.
  const auto error = [](std::string_view detail) {
    return Answer{false, json::write(json::Value(command_table::invalid_args("search", "query", detail)))};
  };
  // An object may give its members in any order, while an array fills them by position. In the
  // third case `page` is valid, but the missing `audience` still refuses the record.
  const Case cases[] = {
      {R"({"root":"r","query":{"page":2,"audience":"brand"}})", {true, R"({"audience":"brand","page":2})"}},
      {R"({"root":"r","query":["common"]})", {true, R"({"audience":"common"})"}},
      {R"({"root":"r","query":{"page":2}})", error("missing field `audience`")},
      {R"({"root":"r","query":{"audience":"a","extra":1}})",
       error("unknown field `extra`, expected `audience` or `page`")},
      {R"({"root":"r","query":"brand"})", error("invalid type: string \"brand\", expected struct Query")},
      {R"({"root":"r"})", error("command search missing required key query")},
  };
  for (const auto& c : cases) EXPECT_EQ(table.invoke("search", c.args), c.expected) << c.args;
}

TEST(CommandTableDecoding, ArgumentErrorRunsNothing) {
  std::atomic<int> runs = 0;
  const auto table = make_table(&runs);
  // `asset_id` does not count as `assetId`, so decoding fails on the second argument after `root`
  // was read successfully.
  EXPECT_EQ(table.invoke("update_asset", R"({"root":"r","asset_id":"a"})"),
            (Answer{false, R"("invalid args `assetId` for command `update_asset`: )"
                           R"(command update_asset missing required key assetId")"}));
  EXPECT_EQ(runs, 0);
  // The same entry with a correct key moves the counter to 1, which proves that the 0 above was
  // not due to a counter that is never touched.
  EXPECT_EQ(table.invoke("update_asset", R"({"root":"r","assetId":"a"})"), (Answer{true, "null"}));
  EXPECT_EQ(runs, 1);
}

TEST(CommandTableDecoding, CommandWithoutArgumentsTakesAnyObject) {
  const auto table = make_table();
  // With no key to look up, even `null` is accepted as the argument text.
  for (const char* args : {"{}", R"({"root":"r","x":[1]})", "null"}) {
    EXPECT_EQ(table.invoke("no_args", args), (Answer{true, R"("「ok」\n")"})) << args;
  }
}

TEST(CommandTableNames, MatchesExactlyAndCaseSensitively) {
  const auto table = make_table();
  for (const char* name : {"Update_asset", "update-asset", "UPDATE_ASSET", "update_asset ", "", "plugin:dialog|open"}) {
    EXPECT_EQ(table.find(name), nullptr) << name;
    // An unknown name gives no Answer at all, which is different from an Answer with ok false.
    // Comparing invoke with an Answer elsewhere therefore also checks that the command was found.
    EXPECT_FALSE(table.invoke(name, "{}").has_value()) << name;
  }
  // Guards against a find that returns null for everything, which would satisfy the loop above.
  ASSERT_NE(table.find("update_asset"), nullptr);
}

TEST(CommandTableNames, RefusesSecondEntryOfOneName) {
  auto table = make_table();
  // The refusal must leave the first entry untouched. Calling the command afterwards shows this,
  // since the refused function would answer "other".
  EXPECT_FALSE(table.try_add("no_args", Mode::async,
                             []() -> std::expected<std::string, std::string> { return std::string("other"); }));
  EXPECT_EQ(table.invoke("no_args", "{}"), (Answer{true, R"("「ok」\n")"}));
}

// Two registrations of one name are a fault of the build: the program ends before any call.
TEST(CommandTableNamesDeathTest, AddingATakenNameEndsTheProgram) {
  // In this style the child process starts the test binary afresh instead of continuing from a
  // fork, which matters because other tests in this binary start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto other = []() -> std::expected<std::string, std::string> { return std::string("other"); };
  // The statement runs in the child process, so the table is built there too. The last argument is
  // a pattern looked for in what the child writes to stderr.
  EXPECT_DEATH(
      {
        auto table = make_table();
        table.add("no_args", Mode::async, other);
      },
      "duplicate command name `no_args`");
  // Adapters share the names of ordinary entries: `update_asset` was added with try_add and still
  // blocks add_adapter.
  EXPECT_DEATH(
      {
        auto table = make_table();
        table.add_adapter(
            "update_asset", Mode::sync, command_table::ErrorFamily::library,
            [](json::Value, std::size_t, const command_table::Reply::EarlyReceiver&) { return Answer{true, "null"}; });
      },
      "duplicate command name `update_asset`");
}

TEST(CommandTableAnswers, EncodesResultsAndBothErrorFamilies) {
  const auto table = make_table();
  struct Case {
    const char* name;
    const char* args;
    Answer expected;
  };
  // The library error comes out with sorted keys, while `health` keeps an order of its own with
  // `ok` first. Both are compared as text, so a change of key order fails here even if the content
  // is equal.
  const Case cases[] = {
      {"library_failure",
       "{}",
       {false, R"({"assetId":"a","code":"c","field":"f","message":"失敗しました。","path":"/p"})"}},
      {"string_failure", R"({"token":"401"})", {false, R"("central_api_credential_rejected: 401")"}},
      {"library_throws", "{}", {false, R"({"code":"command_failed","message":"コマンドを実行できません: boom"})"}},
      {"string_throws", "{}", {false, R"("string_throws_failed: boom")"}},
      {"health",
       "{}",
       {true,
        R"({"ok":false,"assetCount":2,"validatedAt":"unknown","errors":[{"code":"c","message":"m","assetId":"a"}]})"}},
      {"texts", R"({"items":["a","\"b\""]})", {true, R"(["a","\"b\""])"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table.invoke(c.name, c.args), c.expected) << c.name;
  }
}

// Collects replies of the handler; each call must be answered exactly once.
struct Replies {
  // Guards both vectors. They grow together under one lock, so index i in `threads` belongs to
  // index i in `answers`.
  std::mutex mutex;
  std::vector<std::pair<std::string, Answer>> answers;
  std::vector<std::thread::id> threads;

  // The reply keeps `this`, so the Replies object must outlive every call that was given one. The
  // label is copied and tells the answers apart when their order is not fixed.
  command_table::Reply reply_for(std::string label) {
    return [this, label](bool ok, std::string text) {
      std::lock_guard lock(mutex);
      answers.emplace_back(label, Answer{ok, std::move(text)});
      threads.push_back(std::this_thread::get_id());
    };
  }
  std::size_t count() {
    // Locked because tests poll this while workers may still be appending. Tests read the vectors
    // directly once the expected number of replies has arrived.
    std::lock_guard lock(mutex);
    return answers.size();
  }
};

// Leaves the Call's byte lists empty; tests that need them build the Call themselves.
command_table::Call call(std::string name, std::string args, command_table::Reply reply) {
  return command_table::Call{std::move(name), std::move(args), "main", std::move(reply)};
}

std::vector<std::uint8_t> body_of(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  // Gives 5, 18, 31 and so on, wrapping at 256: index 20 gives 265, stored as 9. As 13 is odd, the
  // pattern repeats only after 256 bytes, so shifted or cut lists are noticed.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return bytes;
}

// Spells the bytes as a JSON array with the library's own writer, for comparison with long
// answers.
std::string spelled(const std::vector<std::uint8_t>& bytes) {
  json::Writer out;
  out.byte_list(bytes);
  return out.take();
}

command_table::CommandTable echo_table() {
  command_table::CommandTable table;
  EXPECT_TRUE(table.try_add(
      "echo", Mode::async, [](Envelope envelope) -> std::expected<Envelope, std::string> { return envelope; },
      "request"));
  return table;
}

// A list beside the text is the same argument as the list in it, and an answer's list travels
// beside the text only to a reply that takes it so.
TEST(CommandTableByteLists, ListsBesideTheTextReadAndWriteAsTheArraysTheyStandFor) {
  const auto table = echo_table();
  // Refers to the entry inside `table`, which must therefore stay alive and unchanged during the
  // test.
  const auto& entry = *table.find("echo");
  const auto body = body_of(5000);
  const std::string in_text = R"({"request":{"path":"/p","body":)" + spelled(body) + "}}";
  // Without a limit as the last argument the answer stays whole in its text, even with 5000 bytes.
  const Answer whole = command_table::CommandTable::run_entry(entry, in_text);
  EXPECT_TRUE(whole.ok);
  // Compared through EXPECT_TRUE, so a failure does not print two texts of 5000 numbers.
  EXPECT_TRUE(whole.json == R"({"path":"/p","body":)" + spelled(body) + "}");
  EXPECT_TRUE(whole.bytes.empty());

  // Pointers start at the root of the text they belong to. The list arrives as `/request/body`
  // within the arguments and leaves as `/body`, because the answer is the envelope itself.
  const Answer beside = command_table::CommandTable::run_entry(
      entry, R"({"request":{"path":"/p","body":null}})", {{"/request/body", body}}, command_table::byte_lists_from);
  EXPECT_EQ(beside, (Answer{true, R"({"path":"/p","body":null})", {{"/body", body}}}));

  // Short lists stay in the text; a list for a place that is not null is an argument error.
  const auto few = body_of(10);
  EXPECT_EQ(command_table::CommandTable::run_entry(entry, R"({"request":{"path":"/p","body":null}})",
                                                   {{"/request/body", few}}, command_table::byte_lists_from),
            (Answer{true, R"({"path":"/p","body":)" + spelled(few) + "}"}));
  // The message names no argument key: it concerns the placing of the list, not the decoding of
  // one argument.
  EXPECT_EQ(command_table::CommandTable::run_entry(entry, R"({"request":{"path":"/p","body":[1]}})",
                                                   {{"/request/body", few}}, command_table::byte_lists_from),
            (Answer{false, R"("invalid args for command `echo`: byte list at `/request/body`: the place does not )"
                           R"(hold null")"}));
}

// A list that came beside the text reaches the command function in the very buffer it came in:
// the argument object hands it over instead of keeping a copy while the command runs.
TEST(CommandTableByteLists, AListBesideTheTextReachesTheCommandWithoutACopy) {
  command_table::CommandTable table;
  // Stays null if the command never runs, and the comparison with `sent` then fails.
  const std::uint8_t* received = nullptr;
  std::size_t length = 0;
  ASSERT_TRUE(table.try_add(
      "hold", Mode::sync,
      [&](Envelope envelope, json::Value note) -> std::expected<std::monostate, std::string> {
        // Just the address is kept. The envelope ends with the call, so the pointer is compared
        // later but never read through.
        received = envelope.body ? envelope.body->data() : nullptr;
        length = envelope.body ? envelope.body->size() : 0;
        // A generic argument holds the plain array again.
        if (!note.is_array() || note.size() != 4000 || note[3999] != 3999 % 256 * 13 % 256) {
          // Turns a wrong note into a failed answer, so the check for `null` below covers the
          // second list as well.
          return std::unexpected(std::string("note"));
        }
        return std::monostate{};
      },
      "request", "note"));
  json::ByteLists lists = {{"/request/body", body_of(6000)}, {"/note", std::vector<std::uint8_t>(4000)}};
  // Index 3999 gives 3999 % 256 = 159 and 159 * 13 = 2067, which the cast reduces to 19. The
  // command expects the same value in `note[3999]`.
  for (std::size_t i = 0; i < 4000; ++i) lists[1].bytes[i] = static_cast<std::uint8_t>(i % 256 * 13);
  // Must be taken before the lists are moved. Moving a vector passes on its buffer, so the address
  // stays valid as a mark of identity.
  const std::uint8_t* sent = lists[0].bytes.data();
  // The lists have to be moved in: passing them as an lvalue would copy the bytes and give the
  // command a different address.
  const Answer answer = command_table::CommandTable::run_entry(
      *table.find("hold"), R"({"request":{"path":"/p","body":null},"note":null})", std::move(lists));
  EXPECT_EQ(answer, (Answer{true, "null"}));
  EXPECT_EQ(received, sent);
  EXPECT_EQ(length, 6000u);
}

TEST(CommandTableByteLists, TheHandlerDivertsOnlyForRepliesThatTakeByteLists) {
  auto runtime = std::make_shared<command_table::Runtime>(2, 4, std::chrono::seconds(1));
  command_table::TableHandler handler(std::make_shared<command_table::CommandTable>(echo_table()), runtime);
  const auto body = body_of(3000);
  std::promise<Answer> beside;
  std::promise<Answer> inlined;
  command_table::Reply takes =
      command_table::Reply::with_byte_lists([&beside](bool ok, std::string json, json::ByteLists bytes) {
        beside.set_value(Answer{ok, std::move(json), std::move(bytes)});
      });
  ASSERT_TRUE(takes.takes_byte_lists());
  // The Call gets copies of the reply and the body, so `body` can be sent again below and compared
  // at the end.
  EXPECT_TRUE(handler.handle(command_table::Call{
      "echo", R"({"request":{"path":"/p","body":null}})", "main", takes, {{"/request/body", body}}}));
  // A reply of text alone gets the answer spelled out, exactly as the record writer writes it.
  command_table::Reply text_only = [&inlined](bool ok, std::string json) {
    inlined.set_value(Answer{ok, std::move(json)});
  };
  EXPECT_FALSE(text_only.takes_byte_lists());
  EXPECT_TRUE(handler.handle(command_table::Call{
      "echo", R"({"request":{"path":"/p","body":null}})", "main", text_only, {{"/request/body", body}}}));
  // The futures may be taken after the replies have come, since a promise keeps its value until it
  // is fetched.
  auto first = beside.get_future();
  auto second = inlined.get_future();
  // The time limit turns a lost reply into a failure; get() alone would block forever.
  ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(first.get(), (Answer{true, R"({"path":"/p","body":null})", {{"/body", body}}}));
  // A future gives its value once, so the answer is stored for the two checks.
  const Answer text = second.get();
  EXPECT_TRUE(text.ok);
  EXPECT_TRUE(text.json == R"({"path":"/p","body":)" + spelled(body) + "}");
}

// An adapter may answer before its list is whole through the reply's early receiver, which the
// handler hands on in either mode; a reply without one gives the adapter none.
TEST(CommandTableByteLists, TheHandlerHandsTheRepliesEarlyReceiverToTheAdapter) {
  // Accepts bytes and drops them. This test needs a filler that is not null, not one that does
  // anything.
  struct Recording final : json::ListFiller {
    bool append(std::span<const std::uint8_t>) override { return true; }
    void fail(std::string) override {}
  };
  for (const Mode mode : {Mode::sync, Mode::async}) {
    command_table::CommandTable table;
    // The adapter's three answers tell the outcomes apart: "none" without a receiver, "refused"
    // for a null filler and "filled" otherwise.
    ASSERT_TRUE(table.try_add_adapter("early", mode, command_table::ErrorFamily::string,
                                      [](json::Value, std::size_t, const command_table::Reply::EarlyReceiver& early) {
                                        // An empty receiver must be caught before the call below.
                                        if (!early) return Answer{true, R"("none")"};
                                        auto filler = early(R"({"body":null})", "/body", 5000);
                                        return Answer{true, filler ? R"("filled")" : R"("refused")"};
                                      }));
    auto runtime = std::make_shared<command_table::Runtime>(2, 4, std::chrono::seconds(1));
    command_table::TableHandler handler(std::make_shared<command_table::CommandTable>(std::move(table)), runtime);
    std::mutex mutex;
    std::vector<std::string> early_calls;  // guarded by mutex
    std::promise<Answer> later;
    command_table::Reply reply = command_table::Reply::with_byte_lists(
        [&later](bool ok, std::string json, json::ByteLists bytes) {
          later.set_value(Answer{ok, std::move(json), std::move(bytes)});
        },
        [&](std::string json, std::string pointer, std::size_t length) -> std::unique_ptr<json::ListFiller> {
          // In async mode this runs on a worker while the test thread waits, hence the lock.
          std::lock_guard lock(mutex);
          early_calls.push_back(json + " " + pointer + " " + std::to_string(length));
          return std::make_unique<Recording>();
        });
    ASSERT_TRUE(reply.early_receiver());
    EXPECT_TRUE(handler.handle(command_table::Call{"early", "{}", "main", reply}));
    auto answer = later.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(answer.get(), (Answer{true, R"("filled")"}));
    // This lock is held to the end of the loop body, across the second call. That works because
    // `without` has no early receiver, so nothing there takes the mutex. Sending `reply` again
    // below this line would block on it.
    std::lock_guard lock(mutex);
    EXPECT_EQ(early_calls, (std::vector<std::string>{R"({"body":null} /body 5000)"}));

    std::promise<Answer> plain;
    command_table::Reply without =
        command_table::Reply::with_byte_lists([&plain](bool ok, std::string json, json::ByteLists bytes) {
          plain.set_value(Answer{ok, std::move(json), std::move(bytes)});
        });
    EXPECT_FALSE(without.early_receiver());
    EXPECT_TRUE(handler.handle(command_table::Call{"early", "{}", "main", without}));
    auto none = plain.get_future();
    ASSERT_EQ(none.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(none.get(), (Answer{true, R"("none")"}));
  }
}

TEST(CommandTableByteLists, AReplyOfTextAloneGetsByteListsWrittenIntoTheText) {
  std::vector<std::string> got;
  command_table::Reply reply = [&got](bool, std::string json) { got.push_back(std::move(json)); };
  // A pointer may lead into an array: `/c/0` replaces the null inside `c`, which gives `[[255]]`.
  reply(true, R"({"b":null,"c":[null]})", {{"/b", {1, 2}}, {"/c/0", {255}}});
  // The place holds an empty array instead of null, so the reply gets an error text in place of
  // the answer.
  reply(true, R"({"b":[]})", {{"/b", {1}}});
  EXPECT_EQ(got, (std::vector<std::string>{R"({"b":[1,2],"c":[[255]]})",
                                           R"("byte lists without their places: byte list at `/b`: the place does )"
                                           R"(not hold null")"}));
}

TEST(TableHandler, SyncAnswersBeforeReturningOnTheCallingThread) {
  auto runtime = std::make_shared<command_table::Runtime>(2, 4, std::chrono::seconds(1));
  command_table::TableHandler handler(std::make_shared<command_table::CommandTable>(make_table()), runtime);
  Replies replies;
  EXPECT_TRUE(handler.handle(call("no_args", "{}", replies.reply_for("a"))));
  // No waiting is needed, because a sync reply has been made by the time handle returns.
  ASSERT_EQ(replies.count(), 1u);
  EXPECT_EQ(replies.threads[0], std::this_thread::get_id());
  // For an unknown name handle returns false and leaves the reply uncalled, so the count stays at
  // 1.
  EXPECT_FALSE(handler.handle(call("No_args", "{}", replies.reply_for("b"))));
  EXPECT_EQ(replies.count(), 1u);
}

TEST(TableHandler, AsyncRunsOnWorkerAndArgumentErrorsArriveAsRejections) {
  auto table = make_table();
  std::promise<void> release;
  // A shared future can be copied into the command function and waited on from its const call
  // operator, which a plain future allows in neither case.
  auto gate = release.get_future().share();
  ASSERT_TRUE(table.try_add(
      "gated", Mode::async,
      [gate](std::string text) -> std::expected<std::string, std::string> {
        gate.wait();
        return text;
      },
      "text"));
  auto runtime = std::make_shared<command_table::Runtime>(2, 4, std::chrono::seconds(1));
  {
    command_table::TableHandler handler(std::make_shared<command_table::CommandTable>(std::move(table)), runtime);
    Replies replies;
    // Taken at once although the task cannot finish yet.
    EXPECT_TRUE(handler.handle(call("gated", R"({"text":"t"})", replies.reply_for("gated"))));
    // The command is async, so even its argument error is delivered by a worker and not by handle
    // itself.
    EXPECT_TRUE(handler.handle(call("string_failure", "{}", replies.reply_for("bad args"))));
    // The gated call cannot have answered yet, while the bad one may or may not have. The count is
    // therefore 0 or 1.
    EXPECT_LE(replies.count(), 1u);
    release.set_value();
    // Polls for at most 500 times 10 ms, about five seconds, before the count is checked.
    for (int i = 0; i < 500 && replies.count() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(replies.count(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_NE(replies.threads[i], std::this_thread::get_id());
      // The two replies may come in either order, so the label picks the expected answer.
      if (replies.answers[i].first == "gated") {
        EXPECT_EQ(replies.answers[i].second, (Answer{true, R"("t")"}));
      } else {
        EXPECT_EQ(replies.answers[i].second, (Answer{false, R"("invalid args `token` for command `string_failure`: )"
                                                            R"(command string_failure missing required key token")"}));
      }
    }
  }
}

TEST(TableHandler, EveryTakenCallIsAnsweredExactlyOnceEvenWhenCommandsThrow) {
  auto runtime = std::make_shared<command_table::Runtime>(4, 8, std::chrono::seconds(1));
  Replies replies;
  constexpr int calls = 200;
  {
    // The handler shares ownership of the runtime. It has to go at the end of this block, or the
    // reset below would not destroy the runtime and the count could be read too early.
    command_table::TableHandler handler(std::make_shared<command_table::CommandTable>(make_table()), runtime);
    for (int i = 0; i < calls; ++i) {
      // Even numbers throw and odd ones return an error, so 100 calls take each path. The token is
      // an extra key that `string_throws` ignores.
      const char* name = i % 2 == 0 ? "string_throws" : "string_failure";
      ASSERT_TRUE(handler.handle(call(name, R"({"token":"x"})", replies.reply_for(std::to_string(i)))));
    }
  }
  runtime.reset();  // drains every queued task
  ASSERT_EQ(replies.count(), static_cast<std::size_t>(calls));
  // The total alone would also be 200 if one call were answered twice and another never, so
  // replies are counted per label.
  std::vector<int> seen(calls, 0);
  for (const auto& [label, answer] : replies.answers) {
    ++seen[static_cast<std::size_t>(std::stoi(label))];
    EXPECT_FALSE(answer.ok);
  }
  for (int i = 0; i < calls; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], 1) << i;
}

TEST(TableHandler, AReplyThatThrowsStaysInsideTheHandlerAndIsCalledOnce) {
  auto runtime = std::make_shared<command_table::Runtime>(1, 1, std::chrono::seconds(1));
  // Atomic, because the first reply runs on the test thread and the second on a worker.
  std::atomic<int> calls = 0;
  std::promise<void> async_called;
  // Makes a reply that counts and then throws. `done` is null for the sync call, which needs no
  // signal.
  const auto throwing = [&](std::promise<void>* done) -> command_table::Reply {
    return [&calls, done](bool, std::string) {
      ++calls;
      // Has to come before the throw, or the wait below would never end.
      if (done) done->set_value();
      throw std::runtime_error("window gone");
    };
  };
  {
    command_table::TableHandler handler(std::make_shared<command_table::CommandTable>(make_table()), runtime);
    // A sync reply runs inside handle on this thread, so an exception that escaped the handler
    // would surface right here.
    EXPECT_NO_THROW(EXPECT_TRUE(handler.handle(call("library_throws", "{}", throwing(nullptr)))));
    EXPECT_NO_THROW(EXPECT_TRUE(handler.handle(call("string_throws", "{}", throwing(&async_called)))));
    async_called.get_future().wait();
  }
  // The signal is sent before the throw, so the worker may still be busy with the exception.
  // Destroying the runtime first means that a second call of the reply would be included in the
  // count.
  runtime.reset();
  EXPECT_EQ(calls, 2);
}

TEST(TableHandler, CallTakenAfterRuntimeStoppedIsStillAnswered) {
  // A runtime without workers refuses every task, as one that is shutting down does.
  auto runtime = std::make_shared<command_table::Runtime>(0, 1, std::chrono::seconds(1));
  command_table::TableHandler handler(std::make_shared<command_table::CommandTable>(make_table()), runtime);
  Replies replies;
  // The call counts as taken although the runtime refuses the task, and the rejection has arrived
  // by the time handle returns.
  EXPECT_TRUE(handler.handle(call("string_throws", "{}", replies.reply_for("x"))));
  ASSERT_EQ(replies.count(), 1u);
  EXPECT_FALSE(replies.answers[0].second.ok);
  // The text has the same prefix as a thrown exception but not "boom", which shows that the
  // command function did not run.
  EXPECT_EQ(replies.answers[0].second.json, "\"string_throws_failed: the asynchronous runtime has stopped\"");
}

}  // namespace
