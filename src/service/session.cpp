#include "service/session.h"

#include <cstdio>

#include "platform/credential_store.h"
#include "service/client.h"

namespace bm::service {
namespace {

Error refused(const char* what, const std::string& message) {
  std::string text = what + message;
  std::fprintf(stderr, "%s. %s\n", text.c_str(), kKeyringNeeded);
  return Err(std::move(text));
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
  BM_ASSIGN_OR_RETURN(r.token, json::optional_text(f[1]));
  return r;
}

std::string pairing_address(const std::string& origin, const std::string& code) {
  return origin + "/?zrk_pair=" + code;
}

bool is_pairing_address(const std::string& origin, const std::string& url) {
  return url.starts_with(pairing_address(origin, ""));
}

Result<StartResp> pair_start(const std::string& base) {
  return fetch<StartResp>(post(base, "/session/start", nullptr, nullptr), read_start_resp);
}

Result<std::optional<std::string>> pair_poll(const std::string& base, const std::string& code) {
  json::Value body = body_object({{"code", code}});
  BM_ASSIGN_OR_RETURN(PollResp poll,
                      fetch<PollResp>(post(base, "/session/poll", &body, nullptr), read_poll_resp));
  if (poll.status != "paired") return std::optional<std::string>();
  if (!poll.token) return Err("paired without token");
  return std::move(poll.token);
}

Result<std::optional<std::string>> load_token() {
  Result<std::optional<std::string>> found =
      credentials::lookup(kCredentialService, kCredentialAccount);
  if (found.ok()) return found;
  // An item that is not text is as good as none: the next pairing replaces it.
  if (found.error() == credentials::kNotText) return std::optional<std::string>();
  return refused(kKeyringRefusedRead, found.error());
}

Status store_token(const std::string& token) {
  Status stored = credentials::store(kCredentialService, kCredentialAccount, token);
  if (!stored.ok()) return refused(kKeyringRefusedWrite, stored.error());
  return Ok();
}

Status clear_token() {
  (void)credentials::remove(kCredentialService, kCredentialAccount);
  return Ok();
}

}  // namespace bm::service
