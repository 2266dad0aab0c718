// Device pairing and the session token: the pairing requests, the credential
// store item that keeps the token between runs, and `tok`.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/json.h"
#include "platform/result.h"

namespace bm::service {

inline constexpr char kNotLoggedIn[] = "not logged in";
// The credential store item of the session token.
inline constexpr char kCredentialService[] = "zrk-launcher";
inline constexpr char kCredentialAccount[] = "token";
// Every refusal of the credential store starts so, for the interface to tell
// it from a service that cannot be reached; the store's message follows.
inline constexpr char kKeyringRefused[] = "The keyring did not ";
inline constexpr char kKeyringRefusedRead[] = "The keyring did not let the launcher read its sign-in: ";
inline constexpr char kKeyringRefusedWrite[] = "The keyring did not let the launcher keep its sign-in: ";
// What a member must do, written on standard error after a refusal.
inline constexpr char kKeyringNeeded[] =
    "Signing in needs a keyring (a Secret Service such as the desktop's own keyring) that runs "
    "and is unlocked; there is no other place the launcher keeps its sign-in.";

// A copy of the held session token, or "not logged in". `slot` is AppState's
// token member (anything whose get() gives an optional text).
template <typename Slot>
Result<std::string> tok(const Slot& slot) {
  std::optional<std::string> held = slot.get();
  if (!held) return Err(kNotLoggedIn);
  return std::move(*held);
}

struct StartResp {
  std::string code;
};
struct PollResp {
  std::string status;
  std::optional<std::string> token;
};
Result<StartResp> read_start_resp(const json::Value& v);
Result<PollResp> read_poll_resp(const json::Value& v);

// origin + "/?zrk_pair=" + code, the code unencoded.
std::string pairing_address(const std::string& origin, const std::string& code);
// Whether `url` is a pairing page address of `origin`.
bool is_pairing_address(const std::string& origin, const std::string& url);

// POST "{base}/session/start" → the pairing code.
Result<StartResp> pair_start(const std::string& base);
// POST "{base}/session/poll" with {"code"}: the token once the code is paired,
// none while it is not; "paired without token" when the service forgot it.
Result<std::optional<std::string>> pair_poll(const std::string& base, const std::string& code);

// The token in the credential store; none when there is no readable item.
// A store that refuses (none running, locked) fails with kKeyringRefusedRead
// and its message, also written on standard error. It may wait for the store's
// unlock prompt.
Result<std::optional<std::string>> load_token();
// Creates the item or replaces its secret; fails with kKeyringRefusedWrite and
// the store's message, also written on standard error.
Status store_token(const std::string& token);
// Deletes the item; a failed deletion (a missing item included) is success.
Status clear_token();

}  // namespace bm::service
