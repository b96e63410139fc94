#pragma once
// The list of findings one validation builds, bounded however broken the library is.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/library_error.h"
#include "library/error_codes.h"
#include "library/schema/record_checks.h"
#include "library/validation/validation.h"

namespace library {

// The findings of one validation. A person reads a few thousand of them at the most, while a small
// catalog can hold hundreds of thousands of broken entries: past a fixed number of findings, or a
// fixed amount of their text (an id can be megabytes long), they are counted and no longer kept,
// and the list ends with one finding that says how many were left out. Health is decided by the
// count, so it is what it would be with every finding kept.
class ValidationFindings {
 public:
  // Whether the next finding would be kept; when it would not, callers count instead of wording it.
  bool keeps() const { return !full_; }
  // How many more findings may be kept at the most, and how much more of their text.
  std::size_t room() const { return full_ ? 0 : validation_findings_kept - kept_.size(); }
  std::size_t text_room() const { return full_ ? 0 : kept_text_limit - kept_bytes_; }
  // No finding from now on is kept (one was found that would not fit): the rest are counted.
  void close() { full_ = true; }

  void add(domain::ValidationIssue found) {
    ++total_;
    if (full_) return;
    const std::size_t size = text_size(found);
    if (kept_.size() >= validation_findings_kept || kept_bytes_ + size > kept_text_limit) {
      full_ = true;
      return;
    }
    kept_bytes_ += size;
    kept_.push_back(std::move(found));
  }
  // The finding `build` words, built only while findings are kept.
  template <class Build>
  void add_built(Build build) {
    if (keeps()) {
      add(build());
    } else {
      ++total_;
    }
  }
  // Findings that were found and not worded (while none are kept any more).
  void count(std::size_t found) { total_ += found; }

  std::size_t total() const { return total_; }

  std::vector<domain::ValidationIssue> finish(const std::filesystem::path& root) {
    if (total_ > kept_.size()) {
      const std::size_t left_out = total_ - kept_.size();
      kept_.push_back(issue(codes::validation_issues_truncated,
                            "検証エラーが多すぎるため、残りの " + std::to_string(left_out) + " 件は省略しました。",
                            std::nullopt, root, std::nullopt));
    }
    return std::move(kept_);
  }

 private:
  static constexpr std::size_t kept_text_limit = 32u << 20;

  static std::size_t text_size(const domain::ValidationIssue& found) {
    return found.code.size() + found.message.size() + (found.path ? found.path->size() : 0) +
           (found.asset_id ? found.asset_id->size() : 0) + (found.field ? found.field->size() : 0);
  }

  std::vector<domain::ValidationIssue> kept_;
  std::size_t kept_bytes_ = 0;
  std::size_t total_ = 0;
  bool full_ = false;
};

}  // namespace library
