// One secret per (service, account) in the desktop's Secret Service
// (libsecret). There is no file fallback: without the service nothing is kept.
#pragma once

#include <optional>
#include <string>

#include "platform/result.h"

namespace bm::credentials {

// The secret, none when the item is missing; fails with the store's message.
Result<std::optional<std::string>> lookup(const std::string& service, const std::string& account);
// Creates the item or replaces its secret.
Status store(const std::string& service, const std::string& account, const std::string& secret);
// Deletes the item; true when one was deleted.
Result<bool> remove(const std::string& service, const std::string& account);

}  // namespace bm::credentials
