// One secret per (service, account) in the desktop's Secret Service
// (libsecret). There is no file fallback: without the service nothing is kept.
#pragma once

#include <optional>
#include <string>

#include "platform/result.h"

namespace bm::credentials {

// The refusal of an item that stays locked: the store asked for its password
// and was not given it, or could not ask.
inline constexpr char kLocked[] = "the keyring that holds it is locked";
// The failure of an item whose secret is not text: the store answered.
inline constexpr char kNotText[] = "the stored secret is not UTF-8 text";

// The secret, none when the item is missing; fails with the store's message
// (none running, locked). It may wait while the store asks the member to
// unlock it: never call it on the GTK thread.
Result<std::optional<std::string>> lookup(const std::string& service, const std::string& account);
// Creates the item or replaces its secret.
Status store(const std::string& service, const std::string& account, const std::string& secret);
// Whether a removal may ask the store to unlock a locked item (its dialog may show).
enum class Unlock { kAsk, kNever };
// Deletes the item, locked or not; true when one was deleted. An item that
// stays locked (its unlock dismissed or impossible, or kNever) fails with
// kLocked and is left in place. With kAsk it may wait for the member: never
// call it on the GTK thread.
Result<bool> remove(const std::string& service, const std::string& account, Unlock unlock);

}  // namespace bm::credentials
