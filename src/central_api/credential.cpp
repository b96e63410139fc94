/*
 * Reads, saves and removes one token in the secret store, turning each store failure into a
 * ServiceError with its own code. Reading and saving use the same service and account, and a token
 * read back is normalized like a new one. The status and clear commands also have forms that run
 * the plain call on a detached thread and stop waiting at a deadline.
 */
#include "central_api/credential.h"

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/text.h"

namespace central_api {
namespace {

std::optional<std::string> utf8_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !platform::valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Runs `call` on a thread of its own and waits at most `deadline` for its result. The thread
// holds the shared state, so a late result lands there harmlessly after the command answered.
template <class Result, class Call>
Result within(std::chrono::milliseconds deadline, Call call, Result on_timeout) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result> result;  // guarded by mutex
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, call = std::move(call)]() mutable {
    // The call runs before the mutex is taken: wait_for must regain the mutex to return, so
    // holding it here would stretch the wait past the deadline.
    Result result = call();
    std::lock_guard lock(shared->mutex);
    shared->result.emplace(std::move(result));
    shared->done.notify_all();
  }).detach();
  std::unique_lock lock(shared->mutex);
  // The predicate is tested before sleeping, so a result that lands before the wait begins is not
  // missed, and a spurious wake-up does not end it.
  if (!shared->done.wait_for(lock, deadline, [&] { return shared->result.has_value(); })) return on_timeout;
  return std::move(*shared->result);
}

// The deadline is given in milliseconds, so the ten seconds of keyring_deadline read as "10000
// ms".
ServiceError timed_out(std::string_view code, std::chrono::milliseconds deadline) {
  return ServiceError(code, "the keyring did not answer within " + std::to_string(deadline.count()) + " ms");
}

}  // namespace

std::string credential_account() {
  if (auto user = utf8_variable("USER")) return *user;
  if (auto logname = utf8_variable("LOGNAME")) return *logname;
  return "velmora";
}

std::expected<std::string, ServiceError> normalize_credential(std::string_view token) {
  const std::string_view trimmed = platform::trim_unicode_space(token);
  if (trimmed.empty()) return std::unexpected(ServiceError(codes::credential_empty));
  return std::string(trimmed);
}

std::expected<std::string, ServiceError> read_stored_credential(platform::SecretStore& store) {
  auto found = store.lookup(credential_service, credential_account());
  if (!found) {
    if (found.error().kind == platform::SecretErrorKind::not_text) {
      return std::unexpected(ServiceError(codes::credential_invalid_encoding));
    }
    return std::unexpected(ServiceError(codes::keychain_read_failed, found.error().text));
  }
  // The lookup itself succeeded here, but it found no item.
  if (!*found) return std::unexpected(ServiceError(codes::credential_missing));
  return normalize_credential(**found);
}

// Stores the token exactly as given; central_api_connect passes it already trimmed.
std::expected<void, ServiceError> save_stored_credential(std::string_view token, platform::SecretStore& store) {
  auto stored = store.store(credential_service, credential_account(), credential_service, token);
  if (!stored) return std::unexpected(ServiceError(codes::keychain_write_failed, stored.error().text));
  return {};
}

std::expected<void, ServiceError> central_api_clear_credential(platform::SecretStore& store) {
  auto cleared = store.clear(credential_service, credential_account());
  if (!cleared) return std::unexpected(ServiceError(codes::keychain_delete_failed, cleared.error().text));
  return {};
}

std::expected<bool, ServiceError> central_api_credential_status(platform::SecretStore& store) {
  auto token = read_stored_credential(store);
  // A blank stored value never gets this far as a token: it comes back as credential_empty and is
  // reported as an error, not as false.
  if (token) return !token->empty();
  if (token.error() == ServiceError(codes::credential_missing)) return false;
  return std::unexpected(std::move(token.error()));
}

// The thread holds the store by reference and may outlast this call, so the store must outlive it
// too.
std::expected<bool, ServiceError> credential_status_within(std::chrono::milliseconds deadline,
                                                           platform::SecretStore& store) {
  return within<std::expected<bool, ServiceError>>(
      deadline, [&store] { return central_api_credential_status(store); },
      std::unexpected(timed_out(codes::keychain_read_failed, deadline)));
}

// A time-out does not mean the item is still there, as the abandoned call may yet remove it.
std::expected<void, ServiceError> clear_credential_within(std::chrono::milliseconds deadline,
                                                          platform::SecretStore& store) {
  return within<std::expected<void, ServiceError>>(
      deadline, [&store] { return central_api_clear_credential(store); },
      std::unexpected(timed_out(codes::keychain_delete_failed, deadline)));
}

}  // namespace central_api
