#include "posting/posting_schedule.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/path_components.h"
#include "posting/error_codes.h"
#include "posting/posting_tool.h"
#include "platform/atomic_file.h"
#include "platform/file_ops.h"
#include "platform/file_read.h"
#include "platform/sys_error.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace posting::commands {

namespace {

constexpr std::string_view schedule_name = "schedule.json";
constexpr std::string_view cloud_tool = "tools/posting/cloud.mjs";

// Serialises this process's read, change and replace of schedule.json, so two insertions cannot
// both read the old document (losing one draft) or share the per-process temporary name. The
// posting tools rewrite the file too; nothing here can order them.
std::mutex insertion_mutex;

std::filesystem::path posting_directory(const std::filesystem::path& root) { return root / "posting"; }

// The whole file as UTF-8 text, or the reason it cannot be read. Only a regular file within the
// document cap is read: a FIFO, a device or a file of gigabytes put in the schedule's place is
// refused at once instead of holding the thread or filling memory.
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& file, platform::FileOps& ops) {
  auto text = platform::read_whole_file(file, platform::document_read_limit, ops);
  if (!text) return std::unexpected(text.error().message());
  if (!platform::valid_utf8(*text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::move(*text);
}

std::string string_member(const json::Value& object, std::string_view name) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

bool draft_fields_valid(const json::Value& post) {
  const std::string title = string_member(post, "title");
  if (!is_posting_slug(string_member(post, "id")) || !is_posting_slug(string_member(post, "account"))) return false;
  if (title.empty() || title.size() > 200) return false;
  if (string_member(post, "caption").size() > 20'000) return false;
  if (string_member(post, "scheduledAt").find('T') == std::string::npos) return false;
  auto platforms = post.find("platforms");
  if (platforms == post.end() || !platforms->is_array() || platforms->empty()) return false;
  return std::all_of(platforms->begin(), platforms->end(), [](const json::Value& item) { return item.is_string(); });
}

// The post's media as a root-relative text with "/" separators, refusing media that cannot be
// found or lies outside the root. An empty media names the root itself and stays empty.
std::expected<std::string, domain::LibraryError> draft_media(const std::filesystem::path& root, const json::Value& post,
                                                             platform::FileOps& ops) {
  const std::string media = string_member(post, "media");
  const std::filesystem::path given = !media.empty() && media.front() == '/' ? std::filesystem::path(media)
                                                                             : root / media;
  auto resolved = ops.real_path(given.native());
  if (!resolved) {
    return std::unexpected(
        posting_error(codes::posting_media_missing,
                      domain::with_cause("完成動画を確認できませんでした", resolved.error().message())));
  }
  auto relative = platform::relative_inside(*resolved, root);
  if (!relative) {
    return std::unexpected(
        posting_error(codes::posting_media_outside_root, "完成動画はVelmoraのルート内にある必要があります。"));
  }
  std::string text = platform::lossy_utf8(*relative);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// Replaces `directory`/`name` with `bytes` through `temporary_name` beside it, so a crash
// leaves the old schedule or the new one, never a torn or empty file. The temporary name is fixed
// per process, so a stale one left by an earlier failed attempt of this process is removed first.
std::expected<void, platform::AtomicError> replace_schedule_file(const std::filesystem::path& directory,
                                                                 std::string_view name,
                                                                 const std::string& temporary_name,
                                                                 std::string_view bytes, platform::FileOps& ops) {
  auto dir = ops.open(directory.native(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!dir) return std::unexpected(platform::AtomicError{platform::AtomicStep::open_directory, dir.error()});
  if (auto removed = ops.unlinkat(dir->get(), temporary_name, 0); !removed && removed.error().code != ENOENT) {
    return std::unexpected(platform::AtomicError{platform::AtomicStep::create, removed.error()});
  }
  auto file = platform::AtomicFile::create_at(ops, dir->get(), std::string(name),
                                              {.mode = 0666, .temporary_name = temporary_name});
  if (!file) return std::unexpected(file.error());
  if (auto wrote = file->write(bytes); !wrote) return wrote;
  return file->commit();
}

// Steps that run under the insertion lock: read, refuse a taken id, append, replace.
std::expected<void, domain::LibraryError> insert_locked(const std::filesystem::path& root, const json::Value& post,
                                                        const std::string& id, platform::FileOps& ops) {
  auto document = load_local_posting_schedule(root, ops);
  if (!document) return std::unexpected(std::move(document.error()));
  json::Value* posts = nullptr;
  if (document->is_object()) {
    auto found = document->find("posts");
    if (found != document->end() && found->is_array()) posts = &*found;
  }
  if (posts == nullptr) {
    return std::unexpected(posting_error(codes::posting_schedule_invalid, "投稿スケジュールにposts配列がありません。"));
  }
  const bool taken = std::any_of(posts->begin(), posts->end(), [&](const json::Value& existing) {
    if (!existing.is_object()) return false;
    auto other = existing.find("id");
    return other != existing.end() && other->is_string() && other->get_ref<const std::string&>() == id;
  });
  if (taken) return std::unexpected(posting_error(codes::posting_draft_exists, "同じIDの投稿予定がすでにあります。"));
  posts->push_back(post);

  const std::string bytes = json::to_pretty_file_text(*document);
  const std::string temporary_name = "schedule.tmp-" + std::to_string(::getpid());
  auto replaced = replace_schedule_file(posting_directory(root), schedule_name, temporary_name, bytes, ops);
  if (!replaced) {
    const platform::AtomicStep step = replaced.error().step;
    const bool committing = step == platform::AtomicStep::rename || step == platform::AtomicStep::flush_directory;
    const std::string_view phrase = committing ? "投稿スケジュールを確定できませんでした"
                                               : "投稿スケジュールを書き込めませんでした";
    return std::unexpected(posting_error(codes::posting_schedule_unwritable,
                                         domain::with_cause(phrase, replaced.error().error.message())));
  }
  return {};
}

// The blocking work of add_posting_calendar_draft.
std::expected<json::Value, domain::LibraryError> add_draft(const std::filesystem::path& root, json::Value post,
                                                           platform::FileOps& ops) {
  if (!post.is_object()) {
    return std::unexpected(posting_error(codes::posting_draft_invalid, "投稿予定の形式が不正です。"));
  }
  if (!draft_fields_valid(post)) {
    return std::unexpected(
        posting_error(codes::posting_draft_invalid, "投稿予定のID、アカウント、日時、投稿先を確認してください。"));
  }
  auto media = draft_media(root, post, ops);
  if (!media) return std::unexpected(std::move(media.error()));
  post["media"] = std::move(*media);
  post["status"] = "draft";
  {
    std::lock_guard lock(insertion_mutex);
    if (auto inserted = insert_locked(root, post, string_member(post, "id"), ops); !inserted) {
      return std::unexpected(std::move(inserted.error()));
    }
  }
  // Asked only now, after the local file holds the draft: the cloud takes the local posts over.
  if (cloud_posting_configured(root)) {
    auto migrated = run_posting_tool(root, cloud_tool, {"migrate", "--root", root.string()}, std::nullopt);
    if (!migrated) return std::unexpected(std::move(migrated.error()));
  }
  return post;
}

}  // namespace

json::Value empty_posting_schedule() { return json::Value{{"posts", json::Value::array()}, {"schemaVersion", 1u}}; }

std::expected<json::Value, domain::LibraryError> load_local_posting_schedule(const std::filesystem::path& root,
                                                                             platform::FileOps& ops) {
  const std::filesystem::path file = posting_directory(root) / schedule_name;
  if (!ops.stat_path(file.native())) return empty_posting_schedule();
  auto text = read_text_file(file, ops);
  if (!text) {
    return std::unexpected(posting_error(codes::posting_schedule_unreadable,
                                         domain::with_cause("投稿スケジュールを読み込めませんでした", text.error()))
                               .at_path(file));
  }
  auto parsed = json::parse(*text);
  if (!parsed) {
    return std::unexpected(
        posting_error(codes::posting_schedule_invalid,
                      domain::with_cause("投稿スケジュールのJSONが壊れています", parsed.error().message))
            .at_path(file));
  }
  return std::move(*parsed);
}

std::expected<json::Value, domain::LibraryError> load_posting_schedule(std::string root) {
  auto canonical_root = canonical_posting_root(root);
  if (!canonical_root) return std::unexpected(std::move(canonical_root.error()));
  return on_blocking_pool([root = std::move(*canonical_root)]() -> std::expected<json::Value, domain::LibraryError> {
    if (cloud_posting_configured(root)) return run_posting_tool(root, cloud_tool, {"list"}, std::nullopt);
    return load_local_posting_schedule(root);
  });
}

std::expected<json::Value, domain::LibraryError> add_posting_calendar_draft(std::string root, json::Value post) {
  auto canonical_root = canonical_posting_root(root);
  if (!canonical_root) return std::unexpected(std::move(canonical_root.error()));
  return on_blocking_pool([root = std::move(*canonical_root), post = std::move(post)]() mutable {
    return add_draft(root, std::move(post), platform::system_file_ops());
  });
}

}  // namespace posting::commands
