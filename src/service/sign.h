// Signed, time-limited download addresses for the files of a release.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace bm::service {

struct SignResp {
  int64_t expiresAt = 0;
  std::unordered_map<std::string, std::string> urls;  // requested item → address
};

Result<SignResp> read_sign_resp(const json::Value& v);

// POST "{base}/sign" with {"game","paths","platform"}; fails with the texts of
// the request conventions (client.h), or "cancelled" once `cancel` is set.
Result<SignResp> sign(const std::string& base, const std::string& token, const std::string& game,
                      const std::string& platform, const std::vector<std::string>& paths,
                      const std::atomic<bool>* cancel = nullptr);

}  // namespace bm::service
