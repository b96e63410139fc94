/*
 * Loads and saves the one blueprint JSON file an account may have, kept in a directory of its own
 * under the library root. Both operations first resolve that directory, which refuses a malformed
 * or unknown account, and both put the document through the same validation. Load does so after
 * reading the file, save before it touches the blueprint directory. The limit of one is checked
 * against a fresh listing each time, and both answer with records of the same shape.
 */
#include "teacher_blueprints/store.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "library/account_store.h"
#include "platform/text.h"
#include "platform/utc_time.h"
#include "teacher_blueprints/error_codes.h"

namespace teacher_blueprints {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view limit_message =
    "初期版では1アカウントにつき1つのテンプレートだけを管理できます。既存テンプレートを置換下書きとして編集してください。";

// Compares bytes with ASCII ranges, so the locale plays no part and the bytes of a multi-byte
// UTF-8 character fail. Neither "." nor "/" passes, which keeps an accepted name a single path
// component.
bool id_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Both the account slug and the blueprint id: 1 to 120 bytes of letters, digits, "_" and "-".
bool valid_name(std::string_view text) {
  // The empty test is needed because all_of is true for an empty range.
  return !text.empty() && text.size() <= 120 && std::all_of(text.begin(), text.end(), id_character);
}

// The phrase is joined straight onto the member's name, so it has to start with the Japanese
// particle: "id" and "が不正です。" give "idが不正です。". The name also goes along as the error's field.
domain::LibraryError member_error(std::string_view member, std::string_view phrase) {
  return blueprint_error(codes::blueprint_invalid, std::string(member) + std::string(phrase), std::nullopt,
                         std::string(member));
}

// The pointer refers into the document and holds only while that is neither changed nor moved. A
// member that is present but null still gives a pointer; the callers' type checks refuse it.
const json::Value* find_member(const json::Value& document, std::string_view name) {
  auto found = document.find(name);
  return found == document.end() ? nullptr : &*found;
}

// With version set, only the value 1 passes: 1 and 1.0 compare equal as doubles, while 2 or 1.5 is
// refused.
std::expected<double, domain::LibraryError> required_number(const json::Value& document, std::string_view name,
                                                            bool version) {
  const json::Value* value = find_member(document, name);
  if (value == nullptr || !value->is_number())
    return std::unexpected(member_error(name, "は数値である必要があります。"));
  const double number = value->get<double>();
  if (version && number != 1.0) return std::unexpected(member_error(name, "が対応バージョンではありません。"));
  return number;
}

std::expected<std::string, domain::LibraryError> required_string(const json::Value& document, std::string_view name) {
  const json::Value* value = find_member(document, name);
  // Text of nothing but white space counts as empty, but trimming serves the test alone: the
  // string returned keeps its outer spaces.
  if (value == nullptr || !value->is_string() ||
      platform::trim_unicode_space(value->get_ref<const std::string&>()).empty()) {
    return std::unexpected(member_error(name, "は空でない文字列である必要があります。"));
  }
  return value->get<std::string>();
}

std::expected<void, domain::LibraryError> required_kind(const json::Value& document, std::string_view name,
                                                        bool object) {
  const json::Value* value = find_member(document, name);
  if (value == nullptr || (object ? !value->is_object() : !value->is_array())) {
    return std::unexpected(
        member_error(name, object ? "はオブジェクトである必要があります。" : "は配列である必要があります。"));
  }
  return {};
}

json::Value record_of(json::Value document, const fs::path& root, const fs::path& file) {
  json::Value record = json::Value::object();
  record["id"] = document["id"];
  record["sourcePath"] = relative_path(root, file);
  // Moved last, because the id above is still read from the document.
  record["document"] = std::move(document);
  return record;
}

domain::LibraryError limit_error(const fs::path& directory) {
  return blueprint_error("template_limit_exceeded", std::string(limit_message), directory);
}

}  // namespace

domain::LibraryError blueprint_error(std::string_view code, std::string message, const std::optional<fs::path>& path,
                                     std::optional<std::string> field) {
  return library::store_error(std::string(code), std::move(message), path, std::move(field));
}

std::expected<AccountDirectory, domain::LibraryError> account_directory(std::string_view root, std::string_view account,
                                                                        platform::FileOps& ops) {
  // Checked before the name becomes part of a path.
  if (!valid_name(account)) {
    return std::unexpected(
        blueprint_error("blueprint_account_invalid", "アカウント名が不正です。", std::nullopt, "account"));
  }
  auto accounts = library::load_store_accounts(root, ops);
  if (!accounts) return std::unexpected(std::move(accounts.error()));
  if (library::find_account(*accounts, account) == nullptr) {
    return std::unexpected(
        blueprint_error("blueprint_account_missing", "アカウント設定が見つかりません。", std::nullopt, "account"));
  }
  // Built before the return statement moves the root away. The directory may not exist yet; load
  // and save each test for that.
  fs::path directory = accounts->root / "accounts" / std::string(account) / std::string(directory_name);
  return AccountDirectory{std::move(accounts->root), std::move(directory)};
}

std::expected<std::vector<fs::path>, domain::LibraryError> blueprint_files(const fs::path& directory) {
  const auto list_error = [&](const std::error_code& error) {
    return blueprint_error(codes::blueprint_unreadable,
                           domain::with_cause("設計ファイルの一覧を読めません", platform::os_error_text(error.value())),
                           directory);
  };
  std::error_code error;
  // The error_code overload reports a failure instead of throwing. A missing directory is a
  // failure here too, so callers test for it first.
  fs::directory_iterator entry(directory, error);
  if (error) return std::unexpected(list_error(error));
  std::vector<fs::path> files;
  // The step is left out of the loop header because advancing can fail and its error must be
  // checked before the next entry is used.
  for (const fs::directory_iterator end; entry != end;) {
    if (entry->path().extension() == ".json") {
      // An entry whose file cannot be looked at (a link to nothing, one removed meanwhile) is no
      // blueprint: skipped, so that it neither hides the account's blueprint nor counts against
      // the one-per-account rule.
      std::error_code status_error;
      const fs::file_status status = entry->status(status_error);
      if (!status_error && fs::exists(status)) files.push_back(entry->path());
    }
    // A failed read of the directory itself is no entry: a list cut short there could hide a
    // second blueprint from the one-per-account rule, so the listing fails instead.
    entry.increment(error);
    if (error) return std::unexpected(list_error(error));
  }
  // Directory order is unspecified; sorting gives the same list for the same files.
  std::sort(files.begin(), files.end());
  return files;
}

std::expected<json::Value, domain::LibraryError> read_document(const fs::path& path, platform::FileOps& ops) {
  static constexpr library::ReadWording wording{codes::blueprint_unreadable, "設計ファイルを読めません",
                                                codes::blueprint_invalid, "設計JSONが壊れています"};
  return library::read_store_json(path, ops, wording);
}

// Stops at the first failure, so the caller learns of one problem at a time. Members not named
// here are not checked and stay in the document.
std::expected<void, domain::LibraryError> validate_document(const json::Value& document, std::string_view account) {
  if (!document.is_object()) {
    return std::unexpected(
        blueprint_error(codes::blueprint_invalid, "教師動画設計はJSONオブジェクトである必要があります。"));
  }
  if (auto version = required_number(document, "schemaVersion", true); !version)
    return std::unexpected(version.error());
  auto id = required_string(document, "id");
  if (!id) return std::unexpected(id.error());
  // Stricter than a non-empty string, because save turns the id into a file name.
  if (!valid_name(*id)) return std::unexpected(member_error("id", "が不正です。"));
  const json::Value* owner = find_member(document, "accountSlug");
  // An exact match, so a blueprint file copied from another account's directory is refused on load
  // as well.
  if (owner == nullptr || !owner->is_string() || owner->get_ref<const std::string&>() != account) {
    return std::unexpected(blueprint_error("blueprint_account_mismatch", "教師動画設計のアカウントが一致しません。",
                                           std::nullopt, "accountSlug"));
  }
  if (auto title = required_string(document, "title"); !title) return std::unexpected(title.error());
  auto duration = required_number(document, "durationMs", false);
  if (!duration) return std::unexpected(duration.error());
  // Written as a negated comparison so that NaN is refused along with values below 1: 0.5 fails, 1
  // passes.
  if (!(*duration >= 1.0)) {
    return std::unexpected(blueprint_error(codes::blueprint_invalid, "durationMsは1以上である必要があります。",
                                           std::nullopt, "durationMs"));
  }
  if (auto timeline = required_kind(document, "timeline", false); !timeline) return timeline;
  if (auto flow = required_kind(document, "flow", true); !flow) return flow;
  return required_kind(document, "analysis", true);
}

// Works on the path text without touching the disk. With root /lib, /lib/accounts/a/x.json becomes
// accounts/a/x.json; /other/x.json would become ../other/x.json, so its full path is shown
// instead.
std::string relative_path(const fs::path& root, const fs::path& path) {
  const fs::path relative = path.lexically_relative(root);
  // An empty result means no relative path could be formed; testing that first keeps begin() from
  // being dereferenced on an empty path.
  const bool inside = !relative.empty() && *relative.begin() != "..";
  std::string text = domain::display_path(inside ? relative : path);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::expected<json::Value, domain::LibraryError> load(std::string_view root, std::string_view account) {
  auto where = account_directory(root, account);
  if (!where) return std::unexpected(std::move(where.error()));
  json::Value records = json::Value::array();
  std::error_code error;
  // An account without the directory has no blueprint yet, which is an empty array and not an
  // error.
  if (!fs::exists(where->directory, error)) return records;
  auto files = blueprint_files(where->directory);
  if (!files) return std::unexpected(std::move(files.error()));
  // With several files there is no rule for choosing one, so the load fails before any is read.
  if (files->size() > 1) return std::unexpected(limit_error(where->directory));
  if (files->empty()) return records;
  auto document = read_document(files->front());
  if (!document) return std::unexpected(std::move(document.error()));
  // A file on disk may have been changed since it was saved, and record_of relies on the id being
  // there.
  if (auto valid = validate_document(*document, account); !valid) return std::unexpected(std::move(valid.error()));
  records.push_back(record_of(std::move(*document), where->root, files->front()));
  return records;
}

std::expected<json::Value, domain::LibraryError> save(std::string_view root, std::string_view account,
                                                      json::Value document, platform::FileOps& ops) {
  auto where = account_directory(root, account, ops);
  if (!where) return std::unexpected(std::move(where.error()));
  if (auto valid = validate_document(document, account); !valid) return std::unexpected(std::move(valid.error()));
  // A copy, since the document itself is moved into the record at the end. The id "intro" gives
  // "intro.json".
  const std::string id = document["id"].get<std::string>();
  const std::string file_name = id + ".json";

  std::error_code error;
  if (fs::exists(where->directory, error)) {
    auto files = blueprint_files(where->directory);
    if (!files) return std::unexpected(std::move(files.error()));
    // With intro.json present, saving the id "intro" replaces it, while saving "outro" is refused.
    // Changing a blueprint's id therefore cannot leave two files behind.
    const bool other =
        std::any_of(files->begin(), files->end(), [&](const fs::path& file) { return file.stem().string() != id; });
    if (files->size() > 1 || other) return std::unexpected(limit_error(where->directory));
  }
  // Set after validation and before the write, replacing any value the caller sent, so that the
  // file and the returned record carry the same time.
  document["updatedAt"] = platform::iso_now();

  static constexpr library::WriteWording wording{"blueprint_unwritable", "保存先を作成できません",
                                                 "一時ファイルへ保存できません", "設計ファイルを置き換えられません"};
  if (auto written = library::write_store_json(ops, where->root, account, directory_name, file_name, document, wording);
      !written) {
    return std::unexpected(std::move(written.error()));
  }
  // Built from the document in memory, without reading the file again.
  return record_of(std::move(document), where->root, where->directory / file_name);
}

}  // namespace teacher_blueprints
