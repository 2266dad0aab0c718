/*
 * Keeps text secrets in the desktop's Secret Service through libsecret, found by their service and
 * account attributes. All operations share one schema, so what store writes is what lookup and
 * remove search for. Those two work on the items themselves and report a locked one as an error
 * instead of as missing. The calls block until the service answers, and GLib errors are turned
 * into the program's own by take.
 */
#include "platform/credential_store.h"

#include <libsecret/secret.h>

namespace bm::credentials {
namespace {

// A generic password item, the form other Secret Service tools show and find.
const SecretSchema* schema() {
  // The entry with the null name ends the attribute list. With SECRET_SCHEMA_NONE a search matches
  // the schema's name as well as the attributes, so changing that name would hide items already
  // stored.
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

// Takes ownership of `error`: the message is copied before the error is freed. A null error, or
// one without a message, yields the fallback.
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
  // An item that carries no secret is answered like a missing one.
  if (!value) return std::optional<std::string>();
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  // The bytes belong to `value`, so they are copied before it is released, by length and not up to
  // a NUL.
  std::string out(data ? data : "", data ? length : 0);
  secret_value_unref(value);
  // Given a length, the check also fails on a NUL byte, which matches what store refuses to write.
  if (!g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr)) return Err(kNotText);
  return std::optional<std::string>(std::move(out));
}

}  // namespace

Result<std::optional<std::string>> lookup(const std::string& service, const std::string& account) {
  // Through the service itself rather than the password shortcut: that one
  // answers "no item" for an item it could not unlock.
  GError* error = nullptr;
  // The session is what secrets are transferred through; remove reads none and asks for no
  // session.
  SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!secrets) return take(error, "credential store lookup failed");
  GHashTable* attributes = secret_attributes_build(schema(), "service", service.c_str(), "account",
                                                   account.c_str(), nullptr);
  // Without SECRET_SEARCH_ALL at most one match comes back. The flags ask the service to unlock it
  // and load its secret; read_secret finds out whether the unlock worked.
  GList* items = secret_service_search_sync(
      secrets, schema(), attributes,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &error);
  g_hash_table_unref(attributes);
  g_object_unref(secrets);
  // Tested only after both objects are released, so the error path frees them too.
  if (error) return take(error, "credential store lookup failed");
  Result<std::optional<std::string>> out = std::optional<std::string>();
  // A null list means that nothing matched, and the empty optional stands.
  if (items) out = read_secret(SECRET_ITEM(items->data));
  g_list_free_full(items, g_object_unref);
  return out;
}

Status store(const std::string& service, const std::string& account, const std::string& secret) {
  // The secret is handed over as a C string, which would end at the first NUL: "ab", NUL, "cd"
  // would be stored as "ab".
  if (secret.find('\0') != std::string::npos) return Err("a secret cannot hold a NUL character");
  GError* error = nullptr;
  std::string label = service + " " + account;
  // An item with the same attributes in the default collection is updated, not doubled. The label
  // is for display; searches go by the attributes.
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                           secret.c_str(), nullptr, &error, "service",
                                           service.c_str(), "account", account.c_str(), nullptr);
  if (!ok || error) return take(error, "credential store write failed");
  return Ok();
}

namespace {

// Unlocks `item` through the store, which may show its dialog; false when it stays locked.
Result<bool> unlock_item(SecretService* secrets, SecretItem* item) {
  GError* error = nullptr;
  // The list borrows `item`, so only its nodes are freed below. The list of unlocked items holds
  // references of its own and is freed together with them.
  GList* asked = g_list_append(nullptr, item);
  GList* unlocked = nullptr;
  secret_service_unlock_sync(secrets, asked, nullptr, &unlocked, &error);
  g_list_free(asked);
  // A dismissed dialog sets no error and leaves the list empty, which gives false.
  const bool opened = unlocked != nullptr;
  g_list_free_full(unlocked, g_object_unref);
  if (error) return take(error, "credential store unlock failed");
  return opened;
}

// Deletes every item of `items`; kLocked when one stays locked, after the others went.
Result<bool> delete_items(SecretService* secrets, GList* items, Unlock unlock) {
  bool deleted = false;
  bool left_locked = false;
  // A locked item is passed over and the loop goes on, but a failed unlock call or delete returns
  // at once and leaves the later items in place. The list stays the caller's to free.
  for (GList* at = items; at; at = at->next) {
    SecretItem* item = SECRET_ITEM(at->data);
    if (secret_item_get_locked(item)) {
      bool opened = false;
      // Any other mode counts the item as locked without asking the user.
      if (unlock == Unlock::kAsk) {
        BM_ASSIGN_OR_RETURN(opened, unlock_item(secrets, item));
      }
      if (!opened) {
        left_locked = true;
        continue;
      }
    }
    GError* error = nullptr;
    if (!secret_item_delete_sync(item, nullptr, &error))
      return take(error, "credential store delete failed");
    deleted = true;
  }
  // This outranks a success: with two items, one deleted and one locked, the answer is kLocked
  // although the first is gone. False is left for a search that found nothing.
  if (left_locked) return Err(kLocked);
  return deleted;
}

}  // namespace

Result<bool> remove(const std::string& service, const std::string& account, Unlock unlock) {
  // Through the service itself: the password shortcut skips locked items and
  // answers as if nothing were stored.
  GError* error = nullptr;
  SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!secrets) return take(error, "credential store delete failed");
  GHashTable* attributes = secret_attributes_build(schema(), "service", service.c_str(), "account",
                                                   account.c_str(), nullptr);
  // Asks for all matches but not for unlocking, so locked items arrive still locked and
  // delete_items decides by `unlock`.
  GList* items =
      secret_service_search_sync(secrets, schema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(attributes);
  Result<bool> out = false;
  if (error)
    out = take(error, "credential store delete failed");
  else
    out = delete_items(secrets, items, unlock);
  // Freed only now, since delete_items works on these items and on the service.
  g_list_free_full(items, g_object_unref);
  g_object_unref(secrets);
  return out;
}

}  // namespace bm::credentials
