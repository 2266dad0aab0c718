/*
 * Exchanges a list of file paths for signed download addresses: sign posts the game, platform and
 * paths with the session token, and fetch turns the reply into a SignResp through read_sign_resp,
 * which stops at the first field it cannot read.
 */
#include "service/sign.h"

#include "service/client.h"
#include "service/record_io.h"

namespace bm::service {

Result<SignResp> read_sign_resp(const json::Value& v) {
  BM_ASSIGN_OR_RETURN(json::Fields f,
                      json::read_fields(v, "struct SignResp", {{"expiresAt"}, {"urls"}}));
  SignResp r;
  BM_ASSIGN_OR_RETURN(r.expiresAt, json::read_i64(*f[0]));
  BM_ASSIGN_OR_RETURN(r.urls, read_map<std::string>(*f[1], json::read_text));
  return r;
}

Result<SignResp> sign(const std::string& base, const std::string& token, const std::string& game,
                      const std::string& platform, const std::vector<std::string>& paths,
                      const std::atomic<bool>* cancel) {
  json::Value list = json::Value::array();
  for (const std::string& p : paths) list.push_back(p);
  json::Value body =
      body_object({{"game", game}, {"paths", std::move(list)}, {"platform", platform}});
  http::Request request = post(base, "/sign", &body, &token);
  // The request holds only the pointer, so the flag must outlive the fetch below.
  request.cancel = cancel;
  return fetch<SignResp>(request, read_sign_resp);
}

}  // namespace bm::service
