#include "posting/manual_source.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/path_components.h"
#include "posting/error_codes.h"
#include "posting/posting_tool.h"
#include "platform/file_ops.h"
#include "platform/file_type.h"
#include "platform/sys_error.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace posting::commands {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t max_text_characters = 10'000;
constexpr std::size_t copy_chunk = 1 << 20;
constexpr std::string_view stored_text_name = "source.txt";
constexpr mode_t stored_mode = 0644;
// The stored copy: always a new file of ours, never an existing entry or a link planted there.
constexpr int stored_flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// The kind of each accepted extension and the extension its stored copy gets; the content type
// comes from the program's one extension table (platform::ExtensionUse::manual_source).
struct AcceptedExtension {
  std::string_view extension;
  std::string_view kind;
  std::string_view stored;
};

constexpr std::array accepted_extensions = {
    AcceptedExtension{"mp4", "video", "mp4"},   AcceptedExtension{"mov", "video", "mov"},
    AcceptedExtension{"webm", "video", "webm"}, AcceptedExtension{"jpg", "image", "jpg"},
    AcceptedExtension{"jpeg", "image", "jpg"},  AcceptedExtension{"png", "image", "png"},
    AcceptedExtension{"webp", "image", "webp"},
};

// The type a file of `extension` is taken as; none for an extension that is not accepted.
std::optional<ManualSourceType> accepted_type(std::string_view extension) {
  for (const AcceptedExtension& row : accepted_extensions) {
    if (row.extension != extension) continue;
    const auto content_type = platform::extension_media_type(extension, platform::ExtensionUse::manual_source);
    if (!content_type) return std::nullopt;
    return ManualSourceType{row.kind, *content_type, row.stored};
  }
  return std::nullopt;
}

std::unexpected<domain::LibraryError> refuse(std::string_view code, std::string_view message) {
  return std::unexpected(posting_error(std::string(code), std::string(message)));
}

std::unexpected<domain::LibraryError> refuse(std::string_view code, std::string_view phrase, int error) {
  return refuse(code, domain::with_cause(phrase, platform::os_error_text(error)));
}

std::unexpected<domain::LibraryError> refuse(std::string_view code, std::string_view phrase,
                                             const platform::SysError& error) {
  return refuse(code, phrase, error.code);
}

std::unexpected<domain::LibraryError> size_refused() {
  return refuse(codes::manual_source_size_invalid, "素材は2GB以下の空でないファイルを選択してください。");
}

std::unexpected<domain::LibraryError> account_outside() {
  return refuse(codes::manual_source_scope_invalid, "アカウントの保存先が不正です。");
}

// The extension after the last "." of the file name, ASCII-lowered; "" without one (a name that
// only starts with "." has none) or when it is not UTF-8.
std::string extension_of(const fs::path& path) {
  const std::string name = path.filename().native();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  if (!platform::valid_utf8(extension)) return {};
  return platform::ascii_lowered(extension);
}

// What the detector says of the first bytes, and whether they are an animated WebP; every failure
// to read them is silent.
struct Sniffed {
  std::optional<std::string_view> type;
  bool animated_webp = false;
};

Sniffed sniff(const fs::path& path, platform::FileOps& ops) {
  // O_NONBLOCK: a FIFO put in the file's place answers at once instead of holding the thread.
  auto fd = ops.open(path.native(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (!fd) return {};
  std::array<char, platform::file_type_window> buffer{};
  auto got = ops.read(fd->get(), buffer);  // one read: a short one is used as it is
  if (!got) return {};
  const std::string_view leading(buffer.data(), *got);
  auto type = platform::detect_file_type(leading);
  // A detector that can only say "some binary" has not recognised anything.
  if (type == "application/octet-stream") return {};
  return Sniffed{type, platform::is_animated_webp(leading)};
}

// The canonical account directory, which must lie in the root's accounts directory.
std::expected<fs::path, domain::LibraryError> account_directory(platform::FileOps& ops, const fs::path& root,
                                                                std::string_view account) {
  auto resolved = ops.real_path((root / "accounts" / account).native());
  if (!resolved) return refuse(codes::manual_source_account_missing, "アカウントを確認できません", resolved.error());
  if (!platform::relative_inside(*resolved, root / "accounts")) return account_outside();
  return fs::path(std::move(*resolved));
}

// The post's directory, created with its "manual-posts" parent when missing and held open. Where
// it resolves must lie inside the account directory (a "manual-posts" link could lead anywhere);
// it is then opened component by component without following any link, so what is held is the
// directory that was checked.
struct PostDirectory {
  fs::path path;  // as the account directory names it: accounts/<account>/manual-posts/<postId>
  platform::UniqueFd fd;
};

std::expected<PostDirectory, domain::LibraryError> post_directory(platform::FileOps& ops, const fs::path& account,
                                                                  std::string_view post_id) {
  constexpr std::string_view unwritable = "手動投稿の保存先を作成できません";
  std::error_code created;
  const fs::path wanted = account / "manual-posts" / post_id;
  fs::create_directories(wanted, created);
  if (created) return refuse(codes::manual_source_unwritable, unwritable, created.value());
  auto resolved = ops.real_path(wanted.native());
  if (!resolved) return refuse(codes::manual_source_unwritable, unwritable, resolved.error());
  auto inside = platform::relative_inside(*resolved, account);
  if (!inside) return account_outside();

  auto held = ops.open(account.native(), platform::directory_flags);
  if (!held) return refuse(codes::manual_source_unwritable, unwritable, held.error());
  platform::UniqueFd directory = std::move(*held);
  std::string_view rest = *inside;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    auto next = ops.openat(directory.get(), part, platform::directory_flags);
    if (!next) return refuse(codes::manual_source_unwritable, unwritable, next.error());
    directory = std::move(*next);
  }
  return PostDirectory{wanted, std::move(directory)};
}

// Creates `name` in the post directory for the caller to fill; an existing entry of that name,
// whatever it is, is the refusal that the post already has this source.
std::expected<platform::UniqueFd, domain::LibraryError> create_stored(platform::FileOps& ops, const PostDirectory& post,
                                                                      std::string_view name,
                                                                      std::string_view failure_phrase) {
  auto created = ops.openat(post.fd.get(), name, stored_flags, stored_mode);
  if (created) return std::move(*created);
  if (created.error().code == EEXIST) {
    return refuse(codes::manual_source_exists, "同じIDの手動投稿素材がすでにあります。");
  }
  return refuse(codes::manual_source_unwritable, failure_phrase, created.error());
}

// Removes a stored file whose writing failed, so the post is not left with a partial source that
// would refuse the next attempt.
void discard_stored(platform::FileOps& ops, const PostDirectory& post, std::string_view name) {
  static_cast<void>(ops.unlinkat(post.fd.get(), name, 0));
}

// Copies at most 2 GiB + 1 byte: a source that grew past the limit after its size was checked
// is refused, not copied whole. A source that has become empty is refused too.
std::expected<void, domain::LibraryError> copy_source(platform::FileOps& ops, const fs::path& source, int target) {
  constexpr std::string_view phrase = "手動投稿素材を保存できません";
  auto input = ops.open(source.native(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (!input) return refuse(codes::manual_source_unwritable, phrase, input.error());
  std::vector<char> buffer(copy_chunk);
  std::uint64_t copied = 0;
  for (;;) {
    const std::uint64_t allowed = manual_source_max_bytes + 1 - copied;
    const std::size_t ask = allowed < buffer.size() ? static_cast<std::size_t>(allowed) : buffer.size();
    auto got = ops.read(input->get(), std::span<char>(buffer.data(), ask));
    if (!got) return refuse(codes::manual_source_unwritable, phrase, got.error());
    if (*got == 0) break;
    copied += *got;
    if (copied > manual_source_max_bytes) return size_refused();
    auto wrote = platform::write_all(ops, target, std::string_view(buffer.data(), *got));
    if (!wrote) return refuse(codes::manual_source_unwritable, phrase, wrote.error());
  }
  if (copied == 0) return size_refused();
  return {};
}

// Writes `fill` into the new file `name` and closes it; on any failure the file is removed.
template <class Fill>
std::expected<void, domain::LibraryError> write_stored(platform::FileOps& ops, const PostDirectory& post,
                                                       std::string_view name, std::string_view failure_phrase,
                                                       Fill fill) {
  auto target = create_stored(ops, post, name, failure_phrase);
  if (!target) return std::unexpected(std::move(target.error()));
  std::expected<void, domain::LibraryError> filled = fill(target->get());
  if (filled) {
    // close can be the first report of a failed write.
    if (auto closed = ops.close(std::move(*target)); !closed) {
      filled = refuse(codes::manual_source_unwritable, failure_phrase, closed.error());
    }
  }
  if (!filled) {
    target->reset();
    discard_stored(ops, post, name);
  }
  return filled;
}

std::expected<std::string, domain::LibraryError> root_relative(const fs::path& root, const PostDirectory& post,
                                                               std::string_view name, std::string_view outside) {
  auto relative = platform::relative_inside(post.path / name, root);
  if (!relative) return refuse(codes::manual_source_scope_invalid, outside);
  return platform::lossy_utf8(*relative);
}

}  // namespace

std::expected<fs::path, domain::LibraryError> canonical_manual_source(std::string_view path, platform::FileOps& ops) {
  auto canonical = ops.real_path(std::string(path));
  if (!canonical) return refuse(codes::manual_source_missing, "選択した素材を確認できません", canonical.error());
  const auto info = ops.stat_path(*canonical);
  if (!info) return refuse(codes::manual_source_unreadable, "選択した素材を読み込めません", info.error());
  if (!S_ISREG(info->st_mode)) return refuse(codes::manual_source_missing, "選択した素材はファイルではありません。");
  const auto size = static_cast<std::uint64_t>(info->st_size);
  if (size < 1 || size > manual_source_max_bytes) return size_refused();
  return fs::path(std::move(*canonical));
}

std::expected<ManualSourceType, domain::LibraryError> classify_manual_source(const fs::path& path,
                                                                             platform::FileOps& ops) {
  const std::string extension = extension_of(path);
  const Sniffed sniffed = sniff(path, ops);
  const std::optional<std::string_view>& detected = sniffed.type;
  const std::optional<ManualSourceType> type = accepted_type(extension);
  if (!type) {
    return refuse(codes::manual_source_type_unsupported, "MP4・MOV・WebM動画、JPEG・PNG・WebP画像を選択してください。");
  }
  if (!detected) return *type;
  std::string_view family;
  if (detected->starts_with("video/")) {
    family = "video";
  } else if (detected->starts_with("image/")) {
    family = "image";
  } else {
    return refuse(codes::manual_source_type_unsupported,
                  "選択したファイルの内容は対応する動画・画像形式ではありません。");
  }
  // Any video container is passed to the tools under the extension's name (a MOV often carries
  // an MP4 brand); an image must be exactly the format its name says.
  if (family != type->kind || (family == "image" && *detected != type->content_type)) {
    return refuse(codes::manual_source_type_mismatch, "ファイルの拡張子と実際の内容が一致しません。");
  }
  // The preview tools cannot decode an animated WebP, so no preview of it could ever be made.
  if (sniffed.animated_webp && type->content_type == "image/webp") {
    return refuse(codes::manual_source_type_unsupported,
                  "アニメーションWebPは使用できません。静止画のJPEG・PNG・WebP画像を選択してください。");
  }
  return *type;
}

std::string manual_source_file_name(const fs::path& canonical) {
  std::string name = canonical.filename().native();
  if (name.empty() || !platform::valid_utf8(name)) return "source";
  return name;
}

std::expected<ImportedManualSource, domain::LibraryError> store_manual_source(platform::FileOps& ops,
                                                                              const fs::path& root,
                                                                              std::string_view account,
                                                                              std::string_view post_id,
                                                                              std::string_view source_path) {
  if (!is_post_identifier(account) || !is_post_identifier(post_id)) {
    return refuse(codes::manual_source_scope_invalid, "アカウントまたは投稿IDが不正です。");
  }
  auto account_dir = account_directory(ops, root, account);
  if (!account_dir) return std::unexpected(std::move(account_dir.error()));
  auto source = canonical_manual_source(source_path, ops);
  if (!source) return std::unexpected(std::move(source.error()));
  auto type = classify_manual_source(*source, ops);
  if (!type) return std::unexpected(std::move(type.error()));
  std::string file_name = manual_source_file_name(*source);

  auto post = post_directory(ops, *account_dir, post_id);
  if (!post) return std::unexpected(std::move(post.error()));
  const std::string name = "source." + std::string(type->extension);
  auto stored = write_stored(ops, *post, name, "手動投稿素材を保存できません",
                             [&](int target) { return copy_source(ops, *source, target); });
  if (!stored) return std::unexpected(std::move(stored.error()));

  auto relative = root_relative(root, *post, name, "保存した素材がルート外にあります。");
  if (!relative) return std::unexpected(std::move(relative.error()));
  return ImportedManualSource{std::move(*relative), std::string(type->kind), std::string(type->content_type),
                              std::move(file_name)};
}

std::expected<ImportedManualSource, domain::LibraryError> store_manual_text(platform::FileOps& ops,
                                                                            const fs::path& root,
                                                                            std::string_view account,
                                                                            std::string_view post_id,
                                                                            std::string_view text) {
  const std::string_view trimmed = platform::trim_unicode_space(text);
  if (!is_post_identifier(account) || !is_post_identifier(post_id) || trimmed.empty() ||
      platform::utf8_scalar_count(trimmed) > max_text_characters) {
    return refuse(codes::manual_text_invalid, "文章は1〜10,000文字で入力してください。");
  }
  auto account_dir = account_directory(ops, root, account);
  if (!account_dir) return std::unexpected(std::move(account_dir.error()));
  auto post = post_directory(ops, *account_dir, post_id);
  if (!post) return std::unexpected(std::move(post.error()));

  constexpr std::string_view phrase = "手動投稿の文章を保存できません";
  const std::string content = std::string(trimmed) + "\n";
  auto stored =
      write_stored(ops, *post, stored_text_name, phrase, [&](int target) -> std::expected<void, domain::LibraryError> {
        auto wrote = platform::write_all(ops, target, content);
        if (!wrote) return refuse(codes::manual_source_unwritable, phrase, wrote.error());
        return {};
      });
  if (!stored) return std::unexpected(std::move(stored.error()));

  auto relative = root_relative(root, *post, stored_text_name, "保存した文章がルート外にあります。");
  if (!relative) return std::unexpected(std::move(relative.error()));
  return ImportedManualSource{std::move(*relative), "text", "text/plain", std::string(stored_text_name)};
}

std::expected<ImportedManualSource, domain::LibraryError> import_manual_post_source(std::string root,
                                                                                    std::string account,
                                                                                    std::string post_id,
                                                                                    std::string source_path) {
  auto canonical_root = canonical_posting_root(root);
  if (!canonical_root) return std::unexpected(std::move(canonical_root.error()));
  return command_table::on_blocking_pool_or(codes::manual_source_import_failed, "素材保存スレッドが停止しました",
                                            [root = std::move(*canonical_root), account = std::move(account),
                                             post_id = std::move(post_id), source_path = std::move(source_path)] {
                                              return store_manual_source(platform::system_file_ops(), root, account,
                                                                         post_id, source_path);
                                            });
}

std::expected<ImportedManualSource, domain::LibraryError> save_manual_text_source(std::string root, std::string account,
                                                                                  std::string post_id,
                                                                                  std::string text) {
  auto canonical_root = canonical_posting_root(root);
  if (!canonical_root) return std::unexpected(std::move(canonical_root.error()));
  return command_table::on_blocking_pool_or(codes::manual_source_import_failed, "文章保存スレッドが停止しました",
                                            [root = std::move(*canonical_root), account = std::move(account),
                                             post_id = std::move(post_id), text = std::move(text)] {
                                              return store_manual_text(platform::system_file_ops(), root, account,
                                                                       post_id, text);
                                            });
}

}  // namespace posting::commands
