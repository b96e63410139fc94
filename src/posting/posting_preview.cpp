/*
 * Turns a post id into the absolute path of a local file that can stand in for cloud media. A
 * request passes plain text checks first, then the root is resolved, the local schedule is read,
 * and the media text found there is vetted before it is joined to the root. The file system has
 * the last word, because text alone cannot show where a symbolic link leads. Nothing is kept
 * between calls, so a changed schedule takes effect on the next request.
 */
#include "posting/posting_preview.h"

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <utility>

#include "platform/path_components.h"
#include "posting/error_codes.h"
#include "posting/posting_schedule.h"
#include "posting/posting_tool.h"
#include "platform/file_ops.h"
#include "platform/sys_error.h"

namespace posting::commands {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 8> preview_extensions = {"mp4", "mov",  "jpg",  "png",
                                                                "txt", "webm", "jpeg", "webp"};

std::unexpected<domain::LibraryError> not_in_schedule() {
  return posting_refusal(codes::posting_preview_missing, "Cloud投稿に対応するローカル動画が予定表にありません。");
}

// The string `media` of the first post with this id: the schedule's order decides between
// duplicates, and a first match without a string media is not passed over for a later one.
std::optional<std::string> local_media_of(const json::Value& schedule, std::string_view post_id) {
  // The loader returns parsed JSON without checking its shape, so the shape is checked here. A
  // document without a posts array counts as one that lacks the post, and the caller reports a
  // missing preview.
  if (!schedule.is_object()) return std::nullopt;
  auto posts = schedule.find("posts");
  if (posts == schedule.end() || !posts->is_array()) return std::nullopt;
  for (const json::Value& post : *posts) {
    if (!post.is_object()) continue;
    auto id = post.find("id");
    if (id == post.end() || !id->is_string() || id->get_ref<const std::string&>() != post_id) continue;
    auto media = post.find("media");
    if (media == post.end() || !media->is_string()) return std::nullopt;
    return media->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

bool is_local_preview_media(std::string_view media) {
  if (media.empty() || media.front() == '/') return false;
  // Empty components ("a//b") and "." inside the path name nothing; one at the start does.
  bool first = true;
  std::string_view last;
  std::string_view rest = media;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    // The last component has no slash after it and must use up the rest whole: npos + 1 wraps to
    // 0, which would remove nothing and loop forever.
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    if (part == "..") return false;
    if (part == "." && first) return false;
    first = false;
    if (!part.empty() && part != ".") last = part;
  }
  const std::size_t dot = last.rfind('.');
  // For "accounts/a/clip.mp4" the dot is at 4 and the extension is "mp4". A name such as ".mp4"
  // has its dot at 0 and is refused as having no stem.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = last.substr(dot + 1);
  for (std::string_view allowed : preview_extensions) {
    if (extension == allowed) return true;
  }
  return false;
}

std::expected<std::string, domain::LibraryError> resolve_posting_preview(std::string root, std::string post_id,
                                                                         std::string media) {
  if (!is_post_identifier(post_id)) return posting_refusal(codes::invalid_post_id, "予定IDが不正です。");
  // Just the prefix matters: the text after it takes no part in the lookup, which goes by post id.
  if (!media.starts_with("cloud:")) {
    return posting_refusal(codes::posting_preview_invalid, "Cloudメディア参照だけを解決できます。");
  }
  platform::FileOps& ops = platform::system_file_ops();
  auto canonical_root = canonical_posting_root(root, ops);
  if (!canonical_root) return std::unexpected(std::move(canonical_root.error()));
  auto schedule = load_local_posting_schedule(*canonical_root, ops);
  if (!schedule) return std::unexpected(std::move(schedule.error()));
  auto local = local_media_of(*schedule, post_id);
  if (!local) return not_in_schedule();
  if (!is_local_preview_media(*local)) {
    return posting_refusal(codes::posting_preview_invalid, "ローカル投稿素材のパスが不正です。");
  }

  auto resolved = ops.real_path((*canonical_root / *local).native());
  if (!resolved) {
    return posting_refusal(codes::posting_preview_missing,
                           domain::with_cause("ローカル投稿素材を確認できません", resolved.error().message()));
  }
  const auto info = ops.stat_path(*resolved);
  const bool regular = info && S_ISREG(info->st_mode);
  // Both tests use the resolved path, so a link under accounts that leads out of the two
  // directories is refused even though its text passed.
  const bool served = platform::relative_inside(*resolved, *canonical_root / "accounts") ||
                      platform::relative_inside(*resolved, *canonical_root / "public");
  if (!regular || !served) {
    return posting_refusal(codes::posting_preview_invalid,
                           "プレビュー素材は accounts または public 配下にある必要があります。");
  }
  return domain::display_path(*resolved);
}

}  // namespace posting::commands
