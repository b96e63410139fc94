/*
 * Loads and saves an account's knowledge documents for the commands. Both directions first pass
 * through configured_paths, which turns a root and a slug into file locations or refuses the
 * account. A load then parses two files into one bundle, while a save checks the document, stamps
 * it and hands it to the account store for replacement. No state is kept between calls, and the
 * first failing step ends the call with its own error.
 */
#include "knowledge/knowledge.h"

#include <array>
#include <utility>

#include "library/account_store.h"
#include "knowledge/error_codes.h"
#include "platform/utc_time.h"

namespace knowledge {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view workflow_name = "post-learning-v1";
constexpr std::string_view knowledge_directory = "knowledge";
constexpr std::string_view knowledge_name = "knowledge.json";

// 1 to 160 bytes of ASCII letters, digits, ".", "_" and "-"; a slug that is a dot entry or
// begins with "." would name no account directory of its own (".", "..", a hidden entry).
bool valid_account(std::string_view account) {
  if (account.empty() || account.size() > 160 || account.front() == '.') return false;
  for (char c : account) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '_' || c == '-';
    // "/" and the bytes of non-ASCII text fail here, so an accepted slug is always a single path
    // component.
    if (!allowed) return false;
  }
  return true;
}

// Checks the frame only: members beyond those named here, and the items inside the lists, pass
// unexamined. The first member that fails decides the error, in the order version, account, brand,
// lists.
std::expected<void, domain::LibraryError> check_document(const json::Value& document, std::string_view account) {
  // Gives null both for a missing member and for a document that is no object, so an array or a
  // bare string is refused at schemaVersion instead of failing in find.
  const auto member = [&](std::string_view name) -> const json::Value* {
    if (!document.is_object()) return nullptr;
    auto found = document.find(name);
    return found == document.end() ? nullptr : &*found;
  };
  const json::Value* version = member("schemaVersion");
  // Written as 1: 1.0 and "1" are other values.
  if (version == nullptr || !version->is_number_unsigned() || version->get<std::uint64_t>() != 1) {
    return std::unexpected(
        error(codes::knowledge_invalid, "知見のschemaVersionは1である必要があります。", std::nullopt, "schemaVersion"));
  }
  const json::Value* owner = member("account");
  // The type test has to come before get_ref, which needs a string. The match ties the document to
  // the requested account, so one account's knowledge cannot be saved over another's.
  if (owner == nullptr || !owner->is_string() || owner->get_ref<const std::string&>() != account) {
    return std::unexpected(
        error(codes::knowledge_invalid, "知見ファイルのアカウントが一致しません。", std::nullopt, "account"));
  }
  const json::Value* brand = member("brand");
  if (brand == nullptr || !brand->is_object()) {
    return std::unexpected(error(codes::knowledge_invalid, "brandが見つかりません。", std::nullopt, "brand"));
  }
  // An empty array is enough; a missing list or null is refused, with the list's own name as the
  // error's field.
  for (std::string_view name : {"currentChallenges", "contentLearnings", "sources", "dataLimitations"}) {
    const json::Value* list = member(name);
    if (list == nullptr || !list->is_array()) {
      return std::unexpected(error(codes::knowledge_invalid, std::string(name) + "は配列である必要があります。",
                                   std::nullopt, std::string(name)));
    }
  }
  return {};
}

}  // namespace

domain::LibraryError error(std::string_view code, std::string message, const std::optional<fs::path>& path,
                           std::optional<std::string> field) {
  return library::store_error(std::string(code), std::move(message), path, std::move(field));
}

std::expected<KnowledgePaths, domain::LibraryError> configured_paths(std::string_view root, std::string_view account,
                                                                     platform::FileOps& ops) {
  // Comes before any file access, and before the slug is built into a path below.
  if (!valid_account(account)) {
    return std::unexpected(error("knowledge_account_invalid", "アカウント名が不正です。", std::nullopt, "account"));
  }
  auto accounts = library::load_store_accounts(root, ops);
  if (!accounts) return std::unexpected(std::move(accounts.error()));
  // Points into `accounts`, as does `insights` further down, so `accounts` has to stay alive and
  // unchanged until the paths are built.
  const domain::AccountDefinition* found = library::find_account(*accounts, account);
  if (found == nullptr) {
    return std::unexpected(
        error("knowledge_account_missing", "アカウント設定が見つかりません。", std::nullopt, "account"));
  }
  // An account may have no app configuration at all; that counts as disabled, and the test must
  // precede the access to its tabs.
  if (!found->app || !found->app->tabs.insights.enabled) {
    return std::unexpected(
        error("knowledge_disabled", "app.json で投稿分析が有効になっていません。", std::nullopt, "tabs.insights"));
  }
  const auto& insights = found->app->tabs.insights;
  if (insights.workflow != workflow_name) {
    return std::unexpected(error(codes::knowledge_config_invalid, "投稿分析ワークフローが不正です。", std::nullopt,
                                 "tabs.insights.workflow"));
  }
  const std::string slug(account);
  const std::string knowledge_file = "accounts/" + slug + "/knowledge/knowledge.json";
  const std::string analyses_file = "accounts/" + slug + "/knowledge/post-analyses.json";
  // The comparison is by exact text: for "brand.one" only
  // "accounts/brand.one/knowledge/knowledge.json" and its neighbour "post-analyses.json" pass.
  // Another spelling of the same place, such as one with "./" in front, is refused. save relies on
  // this, since it writes to the fixed location and not to the configured text.
  if (insights.knowledge_file != knowledge_file || insights.analyses_file != analyses_file) {
    return std::unexpected(error(codes::knowledge_config_invalid, "知見ファイルの場所がアカウント外を指しています。",
                                 std::nullopt, "tabs.insights"));
  }
  return KnowledgePaths{accounts->root, accounts->root / knowledge_file, accounts->root / analyses_file};
}

std::expected<json::Value, domain::LibraryError> read_json(const fs::path& path, platform::FileOps& ops) {
  static constexpr library::ReadWording wording{"knowledge_unreadable", "知見ファイルを読み込めません",
                                                codes::knowledge_invalid, "知見JSONが壊れています"};
  return library::read_store_json(path, ops, wording);
}

std::expected<json::Value, domain::LibraryError> load(std::string root, std::string account) {
  auto paths = configured_paths(root, account);
  if (!paths) return std::unexpected(std::move(paths.error()));
  auto knowledge = read_json(paths->knowledge);
  if (!knowledge) return std::unexpected(std::move(knowledge.error()));
  auto analyses = read_json(paths->analyses);
  if (!analyses) return std::unexpected(std::move(analyses.error()));
  // Built only after both reads have succeeded. Neither read has a fallback, so an account with
  // just one readable file gets an error and no partial bundle.
  json::Value bundle = json::Value::object();
  bundle["analyses"] = std::move(*analyses);
  bundle["knowledge"] = std::move(*knowledge);
  return bundle;
}

std::expected<json::Value, domain::LibraryError> save(std::string root, std::string account, json::Value document,
                                                      platform::FileOps& ops) {
  auto paths = configured_paths(root, account, ops);
  if (!paths) return std::unexpected(std::move(paths.error()));
  // The account is settled first, so a call with a bad account and a bad document reports the
  // account.
  if (auto checked = check_document(document, account); !checked) return std::unexpected(std::move(checked.error()));
  // Must follow the check, which has proved the document to be an object, and precede the write,
  // so that the returned document carries the same stamp as the file. A value sent by the caller
  // is overwritten.
  document["updatedAt"] = platform::iso_now();

  static constexpr library::WriteWording wording{"knowledge_unwritable", "保存先を作成できません",
                                                 "一時ファイルへ保存できません", "知見ファイルを置き換えられません"};
  // Takes the root, slug and directory separately instead of paths->knowledge, because the store
  // opens the directories one by one and controls which links are followed.
  if (auto written = library::write_store_json(ops, paths->root, account, knowledge_directory,
                                               std::string(knowledge_name), document, wording);
      !written) {
    return std::unexpected(std::move(written.error()));
  }
  return document;
}

}  // namespace knowledge
