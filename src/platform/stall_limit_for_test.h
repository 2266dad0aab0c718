// Shortens the HTTP stall limit for one test, so that a silent peer fails in
// a fraction of a second instead of a minute.
#pragma once

#include <chrono>

#include "platform/http.h"

namespace bm {

class StallLimitForTest {
 public:
  explicit StallLimitForTest(std::chrono::milliseconds limit) : before_(http::stall_limit()) {
    http::set_stall_limit(limit);
  }
  ~StallLimitForTest() { http::set_stall_limit(before_); }
  StallLimitForTest(const StallLimitForTest&) = delete;
  StallLimitForTest& operator=(const StallLimitForTest&) = delete;

 private:
  std::chrono::milliseconds before_;
};

}  // namespace bm
