// The signed-in member's account.
#pragma once

#include <cstdint>
#include <string>

#include "platform/json.h"
#include "platform/result.h"

namespace bm::service {

struct Me {
  int64_t userId = 0;
  std::string name;
  int64_t tier = 0;
  std::string source;
};

Result<Me> read_me(const json::Value& v);
json::Value to_json(const Me& r);

// GET "{base}/me" with the bearer token.
Result<Me> me(const std::string& base, const std::string& token);

}  // namespace bm::service
