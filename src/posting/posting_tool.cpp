/*
 * Runs node scripts as child processes and turns each run into either a JSON value or one error
 * record. Callers resolve the root first, since a run uses it as working directory without
 * checking it again. A run then builds the search path, finds node in it, launches the script, and
 * judges launch, exit status, output size and JSON syntax in that order. The cloud question is
 * itself such a run, with its failures folded into a plain no. No answer is cached, so each
 * question costs a process.
 */
#include "posting/posting_tool.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "posting/error_codes.h"
#include "library/error_codes.h"
#include "platform/file_ops.h"
#include "platform/process.h"
#include "platform/sys_error.h"
#include "platform/text.h"

namespace posting::commands {

namespace {

constexpr std::string_view homebrew_bin = "/opt/homebrew/bin";
constexpr std::string_view local_bin = "/usr/local/bin";
constexpr std::size_t failure_tail = 400;
// A tool's answer is one JSON document; anything larger is no answer the commands use.
constexpr std::size_t answer_limit = std::size_t{64} << 20;
// Standard error matters only for its last 400 characters once trimmed: this many bytes hold them
// with room for any white space the tool ended with.
constexpr std::size_t errors_kept = std::size_t{64} << 10;

// Whether a PATH entry names `absolute` (an absolute directory written plainly): both are
// absolute and their components agree once empty and "." components are dropped.
bool names_directory(std::string_view entry, std::string_view absolute) {
  if (entry.empty() || entry.front() != '/') return false;
  // Takes the next component off the front of `rest`. "/usr/local/./bin/" yields "usr", "local",
  // "bin" and then "", the same sequence as "/usr/local/bin". Neither ".." nor symbolic links are
  // resolved, so a directory spelled through them counts as a different one.
  const auto next = [](std::string_view& rest) -> std::string_view {
    for (;;) {
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
      const std::size_t end = rest.find('/');
      std::string_view part = rest.substr(0, end);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
      if (part != ".") return part;  // "" once both are used up
    }
  };
  std::string_view a = entry;
  std::string_view b = absolute;
  for (;;) {
    const std::string_view left = next(a);
    const std::string_view right = next(b);
    if (left != right) return false;
    if (left.empty()) return true;
  }
}

// Empty pieces are kept, so joining the entries with ":" gives back the inherited text: "a::b"
// becomes "a", "", "b", and an empty string becomes one empty entry. The views point into `value`,
// whose characters must outlive them.
std::vector<std::string_view> split_path(std::string_view value) {
  std::vector<std::string_view> entries;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = value.find(':', start);
    if (colon == std::string_view::npos) {
      entries.push_back(value.substr(start));
      return entries;
    }
    entries.push_back(value.substr(start, colon - start));
    start = colon + 1;
  }
}

// UTF-8 bytes after the first of a character have the form 10xxxxxx. In E3 81 82 the mask gives C0
// for the first byte and 80 for the other two.
bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Standard error of a failed tool as the message shows it: decoded, trimmed, its last 400
// characters. A tail that was cut may start inside a character, whose remaining bytes go.
std::string failure_reason(std::string_view errors, bool cut) {
  if (cut) {
    while (!errors.empty() && is_continuation(errors.front())) errors.remove_prefix(1);
  }
  const std::string decoded = platform::lossy_utf8(errors);
  return platform::tail_characters(platform::trim_unicode_space(decoded), failure_tail);
}

}  // namespace

domain::LibraryError posting_error(std::string_view code, std::string message) {
  return domain::LibraryError(std::string(code), std::move(message));
}

std::expected<std::filesystem::path, domain::LibraryError> canonical_posting_root(std::string_view root,
                                                                                  platform::FileOps& ops) {
  auto canonical = ops.real_path(std::string(root));
  if (!canonical) {
    return std::unexpected(posting_error(library::codes::invalid_root,
                                         domain::with_cause("ルートを確認できません", canonical.error().message())));
  }
  std::filesystem::path resolved(std::move(*canonical));
  // A failed stat and a path that is no directory end in the same refusal, while a root that
  // cannot be resolved has its own code above.
  if (auto info = ops.stat_path((resolved / "tools" / "posting").native()); !info || !S_ISDIR(info->st_mode)) {
    return std::unexpected(
        posting_error(codes::posting_tools_missing,
                      "このルートには tools/posting がありません。Velmora のリポジトリルートを選択してください。"));
  }
  return resolved;
}

std::string macos_posting_tool_path(const std::optional<std::string>& inherited) {
  std::vector<std::string_view> entries;
  // Unset and empty differ: without a PATH the result starts with "/opt/homebrew/bin", while an
  // empty PATH contributes one empty entry and the result starts with ":".
  if (inherited) entries = split_path(*inherited);
  const auto present = [&](std::string_view directory) {
    for (std::string_view entry : entries) {
      if (names_directory(entry, directory)) return true;
    }
    return false;
  };
  // The additions go last, so a node found in an inherited directory wins over one in these two.
  if (!present(homebrew_bin)) entries.push_back(homebrew_bin);
  if (!present(local_bin)) entries.push_back(local_bin);
  std::string joined;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) joined.push_back(':');
    joined.append(entries[i]);
  }
  return joined;
}

std::expected<json::Value, domain::LibraryError> run_posting_tool(const std::filesystem::path& root,
                                                                  std::string_view script,
                                                                  const std::vector<std::string>& arguments,
                                                                  const std::optional<std::string>& input) {
  const char* inherited = std::getenv("PATH");
  // The same list serves the lookup of node below and the child's environment, so programs the
  // script starts by name are searched for in the same directories.
  const std::string tool_path =
      macos_posting_tool_path(inherited != nullptr ? std::optional<std::string>(inherited) : std::nullopt);
  const auto unavailable = [](const std::string& cause) {
    return std::unexpected(posting_error(codes::posting_tool_unavailable,
                                         domain::with_cause("node を起動できません（PATHに無い可能性）", cause)));
  };
  const auto failed = [](std::string_view phrase, const std::string& cause) {
    return std::unexpected(posting_error(codes::posting_tool_failed, domain::with_cause(phrase, cause)));
  };

  auto node = platform::find_executable("node", tool_path);
  if (!node) return unavailable(platform::os_error_text(node.error()));

  platform::ProcessLaunch launch;
  launch.program = std::move(*node);
  launch.arguments.reserve(arguments.size() + 1);
  // The script is node's first argument and stays root-relative, which works because the working
  // directory set below is the root.
  launch.arguments.emplace_back(script);
  launch.arguments.insert(launch.arguments.end(), arguments.begin(), arguments.end());
  launch.environment = platform::environment_with("PATH", tool_path);
  launch.working_directory = root.string();
  launch.input = input;
  // The two caps keep opposite ends: the start of the output, which is refused as a whole once it
  // is cut, and the end of the errors, from which the failure message is taken.
  launch.output_cap = platform::OutputCap::first(answer_limit);
  launch.errors_cap = platform::OutputCap::last(errors_kept);

  auto run = platform::run_process(launch);
  if (!run) {
    // A failed start shares its code with a node that was not found, while trouble after the start
    // counts as a failure of the tool.
    switch (run.error().step) {
      case platform::ProcessStep::start: return unavailable(run.error().text());
      case platform::ProcessStep::input: return failed("入力を渡せません", run.error().text());
      case platform::ProcessStep::wait: return failed("投稿ツールの終了を待てません", run.error().text());
    }
  }
  // The exit status comes first: whatever a failing tool printed as its answer is dropped, and its
  // standard error explains the failure.
  if (!run->exit.success()) return failed("投稿ツールが失敗しました", failure_reason(run->errors, run->errors_cut));
  // Tested before parsing, since a document cut at the limit would otherwise be reported as broken
  // JSON instead of as too large.
  if (run->output_cut) {
    return std::unexpected(
        posting_error(codes::posting_tool_output_invalid,
                      domain::with_cause("投稿ツールの出力を解析できません", "出力が 64 MiB を超えています")));
  }

  const std::string output = platform::lossy_utf8(run->output);
  auto parsed = json::parse(platform::trim_unicode_space(output));
  if (!parsed) {
    return std::unexpected(
        posting_error(codes::posting_tool_output_invalid,
                      domain::with_cause("投稿ツールの出力を解析できません", parsed.error().message)));
  }
  return std::move(*parsed);
}

bool cloud_posting_configured(const std::filesystem::path& root) {
  auto answer = run_posting_tool(root, "tools/posting/cloud.mjs", {"config-status"}, std::nullopt);
  // A run that fails reads as local: load_posting_schedule then returns the local document and
  // add_draft skips the migration, neither reporting the failure. The string "true" is also a no,
  // since only a boolean counts.
  if (!answer || !answer->is_object()) return false;
  auto configured = answer->find("configured");
  return configured != answer->end() && configured->is_boolean() && configured->get<bool>();
}

bool is_post_identifier(std::string_view text) {
  if (text.empty() || text.size() > 100) return false;
  for (char c : text) {
    // Neither "/" nor "." passes, so an accepted id is a single path component and cannot climb
    // out of a directory. Upper case letters and "_" are refused too.
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// The shared check must run first: it refuses empty text, on which front() would be undefined.
bool is_posting_slug(std::string_view text) { return is_post_identifier(text) && text.front() != '-'; }

}  // namespace posting::commands
