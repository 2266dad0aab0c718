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

}  // namespace

Result<std::optional<std::string>> lookup(const std::string& service, const std::string& account) {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(),
                                              "account", account.c_str(), nullptr);
  if (error) return take(error, "credential store lookup failed");
  if (!secret) return std::optional<std::string>();
  std::string out = secret;
  secret_password_free(secret);
  if (!g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr))
    return Err("the stored secret is not UTF-8 text");
  return std::optional<std::string>(std::move(out));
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
