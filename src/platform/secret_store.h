#pragma once
// The desktop's credential store: items of the Secret Service addressed by two string attributes,
// `service` and `account`, so the keyring's own tools show them. There is no plain-text fallback:
// when no Secret Service answers, every operation fails with `SecretErrorKind::unavailable`.
//
// A locked item or keyring is never taken for an absent one: it is unlocked through the service's
// own prompt (the user's password dialog), and when that does not happen the operation fails with
// `SecretErrorKind::locked`. Every call to the service is bounded in time (`secret_call_limit`,
// and `secret_prompt_limit` while a prompt waits on the user), so a bus or a service that accepts
// a call and never answers gives `unavailable` instead of holding the caller.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::chrono::seconds secret_call_limit{10};
inline constexpr std::chrono::seconds secret_prompt_limit{120};

enum class SecretErrorKind {
  unavailable,  // no Secret Service could be reached, it did not answer in time, or it has no
                // default keyring to create an item in
  locked,       // the item, or the keyring that would hold it, is locked and was not unlocked
  not_text,     // the stored value is not UTF-8 text
  other,        // the service answered and refused, or the stored value is unusable
};

struct SecretError {
  SecretErrorKind kind = SecretErrorKind::other;
  std::string text;  // the store's own description; never contains the secret or any stored value
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // nullopt when no item is stored. A stored value that is not UTF-8 text is a `not_text` error.
  virtual std::expected<std::optional<std::string>, SecretError> lookup(std::string_view service,
                                                                        std::string_view account) = 0;
  // Creates the item (in the default keyring) or replaces its value.
  virtual std::expected<void, SecretError> store(std::string_view service, std::string_view account,
                                                 std::string_view label, std::string_view secret) = 0;
  // Succeeds when a `store` of this item could be made now: the item, or for a new item the
  // default keyring, exists and is unlocked (after the unlock prompt, where one was needed). For
  // callers that must know before they obtain something they could not keep.
  virtual std::expected<void, SecretError> ready_to_store(std::string_view service, std::string_view account) = 0;
  // An item that is already absent counts as cleared.
  virtual std::expected<void, SecretError> clear(std::string_view service, std::string_view account) = 0;
};

// The process's store over libsecret. Safe to call from any thread; each call blocks while the
// Secret Service answers, within the limits above.
SecretStore& system_secret_store();

}  // namespace platform
