#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "platform/glib_ptr.h"

namespace platform {
namespace {

using ErrorPtr = GErrorPtr;
using ServicePtr = GObjectPtr<SecretService>;

using ValuePtr = OwnedPtr<SecretValue, secret_value_unref>;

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

std::string message_of(const GError* error) {
  return error != nullptr && error->message != nullptr ? std::string(error->message) : std::string("unknown error");
}

// Errors that mean nobody answers on the bus, as opposed to a service that refused.
bool is_unreachable(const GError* error) {
  if (error == nullptr) return false;
  if (error->domain == G_DBUS_ERROR) {
    return error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
           error->code == G_DBUS_ERROR_NO_REPLY || error->code == G_DBUS_ERROR_DISCONNECTED ||
           error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND || error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED;
  }
  return error->domain == G_IO_ERROR &&
         (error->code == G_IO_ERROR_CLOSED || error->code == G_IO_ERROR_NOT_FOUND ||
          error->code == G_IO_ERROR_CONNECTION_REFUSED);
}

SecretError error_from(const GError* error) {
  return SecretError{is_unreachable(error) ? SecretErrorKind::unavailable : SecretErrorKind::other, message_of(error)};
}

// Opening a session with the service is what "opening the store" means: it fails when no Secret
// Service answers (no session bus: "Cannot autolaunch D-Bus without X11 $DISPLAY").
std::expected<ServicePtr, SecretError> open_service() {
  GError* raw = nullptr;
  ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
  ErrorPtr error(raw);
  if (!service) return std::unexpected(SecretError{SecretErrorKind::unavailable, message_of(error.get())});
  return service;
}

std::expected<void, SecretError> ensure_service() {
  auto service = open_service();
  if (!service) return std::unexpected(service.error());
  return {};
}

// Every item with these two attributes, whatever schema name and further attributes it carries.
std::expected<GObjectListPtr, SecretError> matching_items(SecretService* service, const std::string& service_text,
                                                          const std::string& account_text) {
  const GHashTablePtr attributes(
      secret_attributes_build(schema(), "service", service_text.c_str(), "account", account_text.c_str(), nullptr));
  GError* raw = nullptr;
  GObjectListPtr items(secret_service_search_sync(service, schema(), attributes.get(),
                                                  static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                                  nullptr, &raw));
  ErrorPtr error(raw);
  if (error) return std::unexpected(error_from(error.get()));
  return items;
}

class LibsecretStore final : public SecretStore {
 public:
  std::expected<std::optional<std::string>, SecretError> lookup(std::string_view service,
                                                                std::string_view account) override {
    if (auto opened = ensure_service(); !opened) return std::unexpected(opened.error());
    const std::string service_text(service);
    const std::string account_text(account);
    GError* raw = nullptr;
    ValuePtr value(secret_password_lookup_binary_sync(schema(), nullptr, &raw, "service", service_text.c_str(),
                                                      "account", account_text.c_str(), nullptr));
    ErrorPtr error(raw);
    if (error) return std::unexpected(error_from(error.get()));
    if (!value) return std::optional<std::string>{};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    std::string secret(bytes == nullptr ? "" : std::string(bytes, length));
    if (!g_utf8_validate_len(secret.data(), secret.size(), nullptr)) {
      return std::unexpected(SecretError{SecretErrorKind::not_text, "the stored value is not UTF-8 text"});
    }
    return std::optional<std::string>{std::move(secret)};
  }

  std::expected<void, SecretError> store(std::string_view service, std::string_view account, std::string_view label,
                                         std::string_view secret) override {
    auto opened = open_service();
    if (!opened) return std::unexpected(opened.error());
    const std::string service_text(service);
    const std::string account_text(account);
    const std::string label_text(label);
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));

    // The Secret Service replaces only an item whose attributes all match, and libsecret adds the
    // schema name as one more ("xdg:schema"): an item written by another tool would stay beside
    // ours, and a lookup could find either. So an existing item, whatever its schema name, is
    // given the new value, and any second one is removed.
    auto existing = matching_items(opened->get(), service_text, account_text);
    if (!existing) return std::unexpected(existing.error());
    if (existing->get() != nullptr) return replace_items(existing->get(), label_text, value.get());

    GError* raw = nullptr;
    const gboolean stored =
        secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label_text.c_str(), value.get(), nullptr,
                                          &raw, "service", service_text.c_str(), "account", account_text.c_str(), nullptr);
    ErrorPtr error(raw);
    if (!stored) {
      if (!error) return std::unexpected(SecretError{SecretErrorKind::other, "the item was not stored"});
      return std::unexpected(error_from(error.get()));
    }
    return {};
  }

  static std::expected<void, SecretError> replace_items(GList* items, const std::string& label, SecretValue* value) {
    auto* first = SECRET_ITEM(items->data);
    GError* raw = nullptr;
    if (!secret_item_set_secret_sync(first, value, nullptr, &raw)) {
      ErrorPtr error(raw);
      if (!error) return std::unexpected(SecretError{SecretErrorKind::other, "the item was not stored"});
      return std::unexpected(error_from(error.get()));
    }
    // The label only names the item in the keyring's tools; a failure to rename it is not a
    // failure to store the secret.
    raw = nullptr;
    static_cast<void>(secret_item_set_label_sync(first, label.c_str(), nullptr, &raw));
    const ErrorPtr ignored(raw);
    for (GList* rest = items->next; rest != nullptr; rest = rest->next) {
      raw = nullptr;
      if (!secret_item_delete_sync(SECRET_ITEM(rest->data), nullptr, &raw)) {
        ErrorPtr error(raw);
        if (!error) return std::unexpected(SecretError{SecretErrorKind::other, "a second item was not removed"});
        return std::unexpected(error_from(error.get()));
      }
    }
    return {};
  }

  std::expected<void, SecretError> clear(std::string_view service, std::string_view account) override {
    if (auto opened = ensure_service(); !opened) return opened;
    const std::string service_text(service);
    const std::string account_text(account);
    GError* raw = nullptr;
    // FALSE without an error means nothing matched: already cleared.
    secret_password_clear_sync(schema(), nullptr, &raw, "service", service_text.c_str(), "account",
                               account_text.c_str(), nullptr);
    ErrorPtr error(raw);
    if (error) return std::unexpected(error_from(error.get()));
    return {};
  }
};

}  // namespace

SecretStore& system_secret_store() {
  static LibsecretStore store;
  return store;
}

}  // namespace platform
