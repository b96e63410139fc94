#pragma once
// The desktop's credential store: items of the Secret Service addressed by two string attributes,
// `service` and `account`, so the keyring's own tools show them. There is no plain-text fallback:
// when no Secret Service answers, every operation fails with `SecretErrorKind::unavailable`.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class SecretErrorKind {
  unavailable,  // no Secret Service could be reached (no session bus, no keyring daemon)
  not_text,     // the stored value is not UTF-8 text
  other,        // the service answered and refused
};

struct SecretError {
  SecretErrorKind kind = SecretErrorKind::other;
  std::string text;  // the store's own description; never contains the secret
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // nullopt when no item is stored. A stored value that is not UTF-8 text is a `not_text` error.
  virtual std::expected<std::optional<std::string>, SecretError> lookup(std::string_view service,
                                                                        std::string_view account) = 0;
  // Creates the item or replaces its value.
  virtual std::expected<void, SecretError> store(std::string_view service, std::string_view account,
                                                 std::string_view label, std::string_view secret) = 0;
  // An item that is already absent counts as cleared.
  virtual std::expected<void, SecretError> clear(std::string_view service, std::string_view account) = 0;
};

// The process's store over libsecret. Safe to call from any thread; each call blocks while the
// Secret Service answers.
SecretStore& system_secret_store();

}  // namespace platform
