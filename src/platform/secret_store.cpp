#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/glib_ptr.h"

namespace platform {
namespace {

using ErrorPtr = GErrorPtr;
using ServicePtr = GObjectPtr<SecretService>;
using CollectionPtr = GObjectPtr<SecretCollection>;
using ItemPtr = GObjectPtr<SecretItem>;
using ValuePtr = OwnedPtr<SecretValue, secret_value_unref>;
// A list that borrows its objects.
using BorrowedListPtr = OwnedPtr<GList, g_list_free>;

const SecretSchema* schema() {
  // SECRET_SCHEMA_DONT_MATCH_NAME: items written by other tools with the same two attributes are
  // the same items, whatever schema name they carry.
  static const SecretSchema value = [] {
    SecretSchema s{};
    s.name = "org.tolmira.Studio.Credential";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &value;
}

// Cancels its cancellable once the step under way has run past its limit. libsecret's blocking
// calls honour a cancellable, while their own bounds are D-Bus's 25 s a method call, and none at
// all while the bus connection is authenticated or a prompt is awaited: a bus that accepts a
// connection and never answers held a caller for minutes.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
    start(limit);
    watcher_ = std::jthread([this](std::stop_token stop) { watch(stop); });
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // The next step gets `limit` from now: a prompt waits on the user, not on the service.
  void start(std::chrono::milliseconds limit) {
    std::lock_guard lock(mutex_);
    limit_ = limit;
    until_ = std::chrono::steady_clock::now() + limit;
    ++generation_;
    changed_.notify_all();
  }

  [[nodiscard]] GCancellable* cancellable() const { return cancellable_.get(); }

  // Whether a step ran out of time (and everything after it was cancelled).
  [[nodiscard]] bool expired() const {
    std::lock_guard lock(mutex_);
    return expired_;
  }
  [[nodiscard]] std::chrono::milliseconds limit() const {
    std::lock_guard lock(mutex_);
    return limit_;
  }

 private:
  void watch(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      const std::uint64_t seen = generation_;
      const auto until = until_;
      if (changed_.wait_until(lock, stop, until, [&] { return generation_ != seen; })) continue;
      if (stop.stop_requested()) return;
      expired_ = true;
      lock.unlock();
      g_cancellable_cancel(cancellable_.get());
      return;
    }
  }

  GObjectPtr<GCancellable> cancellable_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::chrono::steady_clock::time_point until_;  // guarded by mutex_
  std::chrono::milliseconds limit_{};             // guarded by mutex_
  std::uint64_t generation_ = 0;                  // guarded by mutex_; counts `start` calls
  bool expired_ = false;                          // guarded by mutex_
  std::jthread watcher_;                          // last: joined before the members it reads go
};

std::string message_of(const GError* error) {
  return error != nullptr && error->message != nullptr ? std::string(error->message) : std::string("unknown error");
}

std::string seconds_text(std::chrono::milliseconds limit) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s";
}

// Errors that mean nobody answers on the bus, as opposed to a service that refused.
bool is_unreachable(const GError* error) {
  if (error == nullptr) return false;
  if (error->domain == G_DBUS_ERROR) {
    return error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
           error->code == G_DBUS_ERROR_NO_REPLY || error->code == G_DBUS_ERROR_DISCONNECTED ||
           error->code == G_DBUS_ERROR_TIMEOUT || error->code == G_DBUS_ERROR_TIMED_OUT ||
           error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND || error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED;
  }
  return error->domain == G_IO_ERROR &&
         (error->code == G_IO_ERROR_CLOSED || error->code == G_IO_ERROR_NOT_FOUND ||
          error->code == G_IO_ERROR_CONNECTION_REFUSED || error->code == G_IO_ERROR_TIMED_OUT);
}

bool is_locked(const GError* error) {
  return error != nullptr && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED;
}

SecretError error_from(const GError* error, const Deadline& deadline) {
  if (deadline.expired()) {
    return SecretError{SecretErrorKind::unavailable,
                       "the Secret Service did not answer within " + seconds_text(deadline.limit())};
  }
  if (is_unreachable(error)) return SecretError{SecretErrorKind::unavailable, message_of(error)};
  if (is_locked(error)) return SecretError{SecretErrorKind::locked, message_of(error)};
  return SecretError{SecretErrorKind::other, message_of(error)};
}

// A call that answered FALSE or NULL: its error, or `what` when it gave none.
SecretError failure(GError* raw, const Deadline& deadline, std::string_view what) {
  const ErrorPtr error(raw);
  if (!error && !deadline.expired()) return SecretError{SecretErrorKind::other, std::string(what)};
  return error_from(error.get(), deadline);
}

// Opening a session with the service is what "opening the store" means: it fails when no Secret
// Service answers (no session bus: "Cannot autolaunch D-Bus without X11 $DISPLAY").
std::expected<ServicePtr, SecretError> open_service(const Deadline& deadline) {
  GError* raw = nullptr;
  ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(), &raw));
  if (!service) {
    SecretError error = failure(raw, deadline, "the Secret Service could not be opened");
    error.kind = SecretErrorKind::unavailable;
    return std::unexpected(std::move(error));
  }
  ErrorPtr ignored(raw);
  return service;
}

// Every item with these two attributes, whatever schema name and further attributes it carries,
// locked ones included: a locked item is found, not skipped.
std::expected<GObjectListPtr, SecretError> matching_items(SecretService* service, std::string_view service_name,
                                                          std::string_view account, const Deadline& deadline) {
  const std::string service_text(service_name);
  const std::string account_text(account);
  const GHashTablePtr attributes(
      secret_attributes_build(schema(), "service", service_text.c_str(), "account", account_text.c_str(), nullptr));
  GError* raw = nullptr;
  GObjectListPtr items(
      secret_service_search_sync(service, schema(), attributes.get(), SECRET_SEARCH_ALL, deadline.cancellable(), &raw));
  if (raw != nullptr) return std::unexpected(failure(raw, deadline, "the search failed"));
  return items;
}

// Unlocks `objects` (items or collections; none: nothing to do) through the service's prompt, all
// with one prompt. A prompt the user dismisses, or that cannot be shown, leaves them locked.
std::expected<void, SecretError> unlock(SecretService* service, GList* objects, Deadline& deadline) {
  if (objects == nullptr) return {};
  const guint wanted = g_list_length(objects);
  deadline.start(secret_prompt_limit);
  GError* raw = nullptr;
  GList* unlocked_raw = nullptr;
  const gint count = secret_service_unlock_sync(service, objects, deadline.cancellable(), &unlocked_raw, &raw);
  const GObjectListPtr unlocked(unlocked_raw);
  const ErrorPtr error(raw);
  if (deadline.expired()) {
    return std::unexpected(SecretError{SecretErrorKind::locked, "the keyring is locked and was not unlocked within " +
                                                                    seconds_text(secret_prompt_limit)});
  }
  deadline.start(secret_call_limit);
  if (error) {
    SecretError failed = error_from(error.get(), deadline);
    if (failed.kind == SecretErrorKind::other) failed.kind = SecretErrorKind::locked;
    return std::unexpected(std::move(failed));
  }
  if (count < 0 || static_cast<guint>(count) < wanted) {
    return std::unexpected(SecretError{SecretErrorKind::locked, "the keyring is locked and was not unlocked"});
  }
  return {};
}

std::expected<void, SecretError> unlock_items(SecretService* service, GList* items, Deadline& deadline) {
  BorrowedListPtr locked;
  for (GList* at = items; at != nullptr; at = at->next) {
    if (secret_item_get_locked(SECRET_ITEM(at->data))) locked.reset(g_list_append(locked.release(), at->data));
  }
  return unlock(service, locked.get(), deadline);
}

// The collection a new item goes to. Creating a default keyring is left to the desktop's own
// tools: here it would be a password prompt for a keyring the user never asked for.
std::expected<CollectionPtr, SecretError> default_collection(SecretService* service, Deadline& deadline) {
  GError* raw = nullptr;
  CollectionPtr collection(secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                            deadline.cancellable(), &raw));
  if (raw != nullptr) return std::unexpected(failure(raw, deadline, "the default keyring could not be opened"));
  if (!collection) {
    return std::unexpected(SecretError{SecretErrorKind::unavailable, "the Secret Service has no default keyring"});
  }
  if (secret_collection_get_locked(collection.get())) {
    GList one{collection.get(), nullptr, nullptr};
    if (auto opened = unlock(service, &one, deadline); !opened) return std::unexpected(opened.error());
  }
  return collection;
}

// Where a store goes, ready to be written: the existing items with these attributes (all
// unlocked), or else the unlocked default keyring.
struct StoreTarget {
  ServicePtr service;
  GObjectListPtr items;
  CollectionPtr collection;
};

std::expected<StoreTarget, SecretError> store_target(std::string_view service_name, std::string_view account,
                                                     Deadline& deadline) {
  auto service = open_service(deadline);
  if (!service) return std::unexpected(service.error());
  auto items = matching_items(service->get(), service_name, account, deadline);
  if (!items) return std::unexpected(items.error());
  StoreTarget target{std::move(*service), {}, {}};
  if (items->get() != nullptr) {
    if (auto opened = unlock_items(target.service.get(), items->get(), deadline); !opened) {
      return std::unexpected(opened.error());
    }
    target.items = std::move(*items);
    return target;
  }
  auto collection = default_collection(target.service.get(), deadline);
  if (!collection) return std::unexpected(collection.error());
  target.collection = std::move(*collection);
  return target;
}

class LibsecretStore final : public SecretStore {
 public:
  std::expected<std::optional<std::string>, SecretError> lookup(std::string_view service_name,
                                                                std::string_view account) override {
    Deadline deadline(secret_call_limit);
    auto service = open_service(deadline);
    if (!service) return std::unexpected(service.error());
    auto items = matching_items(service->get(), service_name, account, deadline);
    if (!items) return std::unexpected(items.error());
    if (items->get() == nullptr) return std::optional<std::string>{};

    // The first, as a store replaces the first.
    GList first{items->get()->data, nullptr, nullptr};
    auto* item = SECRET_ITEM(first.data);
    if (auto opened = unlock_items(service->get(), &first, deadline); !opened) return std::unexpected(opened.error());
    GError* raw = nullptr;
    if (!secret_item_load_secret_sync(item, deadline.cancellable(), &raw)) {
      return std::unexpected(failure(raw, deadline, "the item's value could not be read"));
    }
    const ValuePtr value(secret_item_get_secret(item));
    if (!value) return std::unexpected(SecretError{SecretErrorKind::other, "the item's value could not be read"});
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    std::string secret(bytes == nullptr ? "" : std::string(bytes, length));
    if (!g_utf8_validate_len(secret.data(), secret.size(), nullptr)) {
      return std::unexpected(SecretError{SecretErrorKind::not_text, "the stored value is not UTF-8 text"});
    }
    return std::optional<std::string>{std::move(secret)};
  }

  std::expected<void, SecretError> store(std::string_view service_name, std::string_view account,
                                         std::string_view label, std::string_view secret) override {
    Deadline deadline(secret_call_limit);
    auto target = store_target(service_name, account, deadline);
    if (!target) return std::unexpected(target.error());
    const std::string label_text(label);
    const ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));

    // The Secret Service replaces only an item whose attributes all match, and libsecret adds the
    // schema name as one more ("xdg:schema"): an item written by another tool would stay beside
    // ours, and a lookup could find either. So an existing item, whatever its schema name, is
    // given the new value, and any second one is removed.
    if (target->items) return replace_items(target->items.get(), label_text, value.get(), deadline);

    const std::string service_text(service_name);
    const std::string account_text(account);
    const GHashTablePtr attributes(
        secret_attributes_build(schema(), "service", service_text.c_str(), "account", account_text.c_str(), nullptr));
    GError* raw = nullptr;
    const ItemPtr created(secret_item_create_sync(target->collection.get(), schema(), attributes.get(),
                                                  label_text.c_str(), value.get(), SECRET_ITEM_CREATE_NONE,
                                                  deadline.cancellable(), &raw));
    if (!created) return std::unexpected(failure(raw, deadline, "the item was not stored"));
    const ErrorPtr ignored(raw);
    return {};
  }

  std::expected<void, SecretError> ready_to_store(std::string_view service_name, std::string_view account) override {
    Deadline deadline(secret_call_limit);
    auto target = store_target(service_name, account, deadline);
    if (!target) return std::unexpected(target.error());
    return {};
  }

  std::expected<void, SecretError> clear(std::string_view service_name, std::string_view account) override {
    Deadline deadline(secret_call_limit);
    auto service = open_service(deadline);
    if (!service) return std::unexpected(service.error());
    auto items = matching_items(service->get(), service_name, account, deadline);
    if (!items) return std::unexpected(items.error());
    if (auto opened = unlock_items(service->get(), items->get(), deadline); !opened) {
      return std::unexpected(opened.error());
    }
    return delete_items(items->get(), deadline);
  }

 private:
  static std::expected<void, SecretError> replace_items(GList* items, const std::string& label, SecretValue* value,
                                                        const Deadline& deadline) {
    auto* first = SECRET_ITEM(items->data);
    GError* raw = nullptr;
    if (!secret_item_set_secret_sync(first, value, deadline.cancellable(), &raw)) {
      return std::unexpected(failure(raw, deadline, "the item was not stored"));
    }
    // The label only names the item in the keyring's tools; a failure to rename it is not a
    // failure to store the secret.
    raw = nullptr;
    static_cast<void>(secret_item_set_label_sync(first, label.c_str(), deadline.cancellable(), &raw));
    const ErrorPtr ignored(raw);
    return delete_items(items->next, deadline);
  }

  static std::expected<void, SecretError> delete_items(GList* items, const Deadline& deadline) {
    for (GList* at = items; at != nullptr; at = at->next) {
      GError* raw = nullptr;
      if (!secret_item_delete_sync(SECRET_ITEM(at->data), deadline.cancellable(), &raw)) {
        return std::unexpected(failure(raw, deadline, "an item was not removed"));
      }
    }
    return {};
  }
};

}  // namespace

SecretStore& system_secret_store() {
  static LibsecretStore store;
  return store;
}

}  // namespace platform
