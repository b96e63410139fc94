#pragma once
// The failure of a service-side command (the project service client, the orchestrator relay):
// a code that names it and, when there is one, a detail that says what went wrong below it. The
// page receives it as one string, the bare code or the code, ": " and the detail; only the command
// table's edge writes that text, so everything below it keeps the code as a value.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace domain {

struct ServiceError {
  std::string code;
  std::optional<std::string> detail;  // absent: the bare code; present, even empty: "code: detail"

  ServiceError() = default;
  explicit ServiceError(std::string_view code_) : code(code_) {}
  ServiceError(std::string_view code_, std::string detail_) : code(code_), detail(std::move(detail_)) {}

  // The text the page receives.
  [[nodiscard]] std::string text() const {
    if (!detail) return code;
    std::string out;
    out.reserve(code.size() + 2 + detail->size());
    out.append(code).append(": ").append(*detail);
    return out;
  }

  friend bool operator==(const ServiceError&, const ServiceError&) = default;
};

}  // namespace domain
