#include "platform/credential_store.h"

#include <libsecret/secret.h>

namespace bm::credentials {
namespace {

// A generic password item, the form other Secret Service tools show and find.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {"org.freedesktop.Secret.Generic",
                                       SECRET_SCHEMA_NONE,
                                       {
                                           {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &kSchema;
}

Error take(GError* error, const char* fallback) {
  std::string message = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return Err(message);
}

// The secret of a found item; a locked one (its unlock refused or
// dismissed) is the store's refusal, not a missing item.
Result<std::optional<std::string>> read_secret(SecretItem* item) {
  if (secret_item_get_locked(item)) return Err(kLocked);
  SecretValue* value = secret_item_get_secret(item);
  if (!value) return std::optional<std::string>();
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  std::string out(data ? data : "", data ? length : 0);
  secret_value_unref(value);
  if (!g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr)) return Err(kNotText);
  return std::optional<std::string>(std::move(out));
}

}  // namespace

Result<std::optional<std::string>> lookup(const std::string& service, const std::string& account) {
  // Through the service itself rather than the password shortcut: that one
  // answers "no item" for an item it could not unlock.
  GError* error = nullptr;
  SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!secrets) return take(error, "credential store lookup failed");
  GHashTable* attributes = secret_attributes_build(schema(), "service", service.c_str(), "account",
                                                   account.c_str(), nullptr);
  GList* items = secret_service_search_sync(
      secrets, schema(), attributes,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &error);
  g_hash_table_unref(attributes);
  g_object_unref(secrets);
  if (error) return take(error, "credential store lookup failed");
  Result<std::optional<std::string>> out = std::optional<std::string>();
  if (items) out = read_secret(SECRET_ITEM(items->data));
  g_list_free_full(items, g_object_unref);
  return out;
}

Status store(const std::string& service, const std::string& account, const std::string& secret) {
  if (secret.find('\0') != std::string::npos) return Err("a secret cannot hold a NUL character");
  GError* error = nullptr;
  std::string label = service + " " + account;
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                           secret.c_str(), nullptr, &error, "service",
                                           service.c_str(), "account", account.c_str(), nullptr);
  if (!ok || error) return take(error, "credential store write failed");
  return Ok();
}

Result<bool> remove(const std::string& service, const std::string& account) {
  GError* error = nullptr;
  gboolean removed = secret_password_clear_sync(
      schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(), nullptr);
  if (error) return take(error, "credential store delete failed");
  return removed != FALSE;
}

}  // namespace bm::credentials
