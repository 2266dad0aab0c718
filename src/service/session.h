// Device pairing and the session token: the pairing requests, the credential
// store item that keeps the token between runs, and `tok`.
#pragma once

#include <filesystem>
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
inline constexpr char kKeyringRefusedRead[] =
    "The keyring did not let the launcher read its sign-in: ";
inline constexpr char kKeyringRefusedWrite[] =
    "The keyring did not let the launcher keep its sign-in: ";
// What a sign-out says when the keyring kept the old sign-in: locked, or
// another refusal (its message follows, then kSignedOutKeptEnd).
inline constexpr char kSignedOutKeptLocked[] =
    "Signed out. The keyring is locked, so the old sign-in is still stored in it; the launcher "
    "will not use it again, and removes it the next time the keyring is unlocked.";
inline constexpr char kSignedOutKept[] =
    "Signed out. The keyring could not remove the old sign-in (";
inline constexpr char kSignedOutKeptEnd[] =
    "), so it may still be stored there; the launcher will not use it again, and removes it once "
    "the keyring lets it.";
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

// The file in the data folder that says the member signed out while the
// credential store kept the sign-in: from then on that item is never used.
std::filesystem::path sign_out_record(const std::filesystem::path& data_dir);

// The token in the credential store; none when there is no readable item, and
// none while the sign-out record stands (the item then goes, and the record
// with it, when the store lets it without asking). A store that refuses (none
// running, locked) fails with kKeyringRefusedRead and its message, also
// written on standard error. It may wait for the store's unlock prompt.
Result<std::optional<std::string>> load_token(const std::filesystem::path& data_dir);
// Creates the item or replaces its secret, then drops the sign-out record;
// a store that refuses fails with kKeyringRefusedWrite and its message, also
// written on standard error.
Status store_token(const std::filesystem::path& data_dir, const std::string& token);
// Ends the stored sign-in: deletes the item, asking the store to unlock it if
// it must (its dialog may wait for the member). None when it is gone; when the
// store keeps it, the words that say so, and the sign-out record stands. Fails
// only when the store keeps it and the record cannot be written.
Result<std::optional<std::string>> clear_token(const std::filesystem::path& data_dir);

}  // namespace bm::service
