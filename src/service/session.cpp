/*
 * Gets a session token by pairing and keeps it between runs. pair_start asks the service for a
 * code, and pair_poll trades that code for a token once the pairing is done. store_token,
 * load_token and clear_token then work on one credential store item and share a second piece of
 * state, the sign-out record on disk. While that record exists it outranks the item, so a sign-out
 * holds even when the store would not delete the token.
 */
#include "service/session.h"

#include <cstdio>

#include "platform/credential_store.h"
#include "platform/fs.h"
#include "service/client.h"

namespace bm::service {
namespace {

Error refused(const char* what, const std::string& message) {
  std::string text = what + message;
  std::fprintf(stderr, "%s. %s\n", text.c_str(), kKeyringNeeded);
  return Err(std::move(text));
}

// Callers look only at ok() and not at the bool, so a removal that succeeds with nothing to delete
// counts as done.
Result<bool> remove_item(credentials::Unlock unlock) {
  return credentials::remove(kCredentialService, kCredentialAccount, unlock);
}

bool recorded(const std::filesystem::path& record) {
  std::error_code ec;
  // One that cannot be looked at counts as there: a sign-in is never used on a doubt.
  return std::filesystem::exists(record, ec) || ec;
}

Status drop_record(const std::filesystem::path& record) {
  std::error_code ec;
  // Removing a file that is not there sets no error, so callers need not check that the record
  // exists.
  std::filesystem::remove(record, ec);
  if (ec) return Err(fs_error("remove", record, ec.message()));
  return Ok();
}

// What the page says when the store kept the sign-in.
std::string kept_words(const std::string& why) {
  if (why == credentials::kLocked) return kSignedOutKeptLocked;
  return kSignedOutKept + why + kSignedOutKeptEnd;
}

}  // namespace

Result<StartResp> read_start_resp(const json::Value& v) {
  BM_ASSIGN_OR_RETURN(json::Fields f, json::read_fields(v, "struct StartResp", {{"code"}}));
  StartResp r;
  BM_ASSIGN_OR_RETURN(r.code, json::read_text(*f[0]));
  return r;
}

Result<PollResp> read_poll_resp(const json::Value& v) {
  BM_ASSIGN_OR_RETURN(json::Fields f,
                      json::read_fields(v, "struct PollResp", {{"status"}, {"token", false}}));
  PollResp r;
  BM_ASSIGN_OR_RETURN(r.status, json::read_text(*f[0]));
  // f[1] is handed over without dereferencing because the token field is optional, unlike the
  // status in f[0].
  BM_ASSIGN_OR_RETURN(r.token, json::optional_text(f[1]));
  return r;
}

std::string pairing_address(const std::string& origin, const std::string& code) {
  return origin + "/?zrk_pair=" + code;
}

bool is_pairing_address(const std::string& origin, const std::string& url) {
  // An empty code leaves just the prefix: for origin "o", "o/?zrk_pair=12" matches and
  // "o/?x=1&zrk_pair=12" does not.
  return url.starts_with(pairing_address(origin, ""));
}

Result<StartResp> pair_start(const std::string& base) {
  return fetch<StartResp>(post(base, "/session/start", nullptr, nullptr), read_start_resp);
}

Result<std::optional<std::string>> pair_poll(const std::string& base, const std::string& code) {
  json::Value body = body_object({{"code", code}});
  BM_ASSIGN_OR_RETURN(PollResp poll,
                      fetch<PollResp>(post(base, "/session/poll", &body, nullptr), read_poll_resp));
  // Any status other than "paired", even an unknown one, reads as not paired yet rather than as a
  // failure.
  if (poll.status != "paired") return std::optional<std::string>();
  if (!poll.token) return Err("paired without token");
  return std::move(poll.token);
}

std::filesystem::path sign_out_record(const std::filesystem::path& data_dir) {
  return data_dir / "signed-out";
}

Result<std::optional<std::string>> load_token(const std::filesystem::path& data_dir) {
  const std::filesystem::path record = sign_out_record(data_dir);
  if (recorded(record)) {
    // Never a dialog at start: the member asked to be signed out, not to unlock anything.
    if (remove_item(credentials::Unlock::kNever).ok()) (void)drop_record(record);
    return std::optional<std::string>();
  }
  Result<std::optional<std::string>> found =
      credentials::lookup(kCredentialService, kCredentialAccount);
  if (found.ok()) return found;
  // An item that is not text is as good as none: the next pairing replaces it.
  if (found.error() == credentials::kNotText) return std::optional<std::string>();
  // Other failures stay errors, so a locked keyring is not mistaken for a member who never signed
  // in.
  return refused(kKeyringRefusedRead, found.error());
}

Status store_token(const std::filesystem::path& data_dir, const std::string& token) {
  Status stored = credentials::store(kCredentialService, kCredentialAccount, token);
  if (!stored.ok()) return refused(kKeyringRefusedWrite, stored.error());
  // The record goes only after the store succeeded. A failure to drop it is returned, because a
  // record left behind would make the next load_token delete the new item.
  return drop_record(sign_out_record(data_dir));
}

Result<std::optional<std::string>> clear_token(const std::filesystem::path& data_dir) {
  const std::filesystem::path record = sign_out_record(data_dir);
  // Written first: a launcher that ends while the keyring's dialog waits has signed out too.
  Status noted = write_file_atomic(record, "signed out; the stored sign-in is not used\n");
  Result<bool> removed = remove_item(credentials::Unlock::kAsk);
  if (removed.ok()) {
    (void)drop_record(record);
    return std::optional<std::string>();
  }
  // A failed note matters only here: once the item is gone there is nothing left for a record to
  // block.
  if (!noted.ok())
    return Err("The keyring did not let the launcher remove its sign-in (" + removed.error() +
               "), and the launcher could not note the sign-out: " + noted.error());
  return std::optional<std::string>(kept_words(removed.error()));
}

}  // namespace bm::service
