// Semantic versions (semver.org 2.0.0) as the self-updater compares them: it
// installs only a strictly greater version.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace bm::service::update {

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; build metadata dropped
};

// Strict: "MAJOR.MINOR.PATCH", optional "-pre.release" and "+build".
Result<SemVer> parse_semver(std::string_view text);

// Precedence order: negative, zero or positive like strcmp.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace bm::service::update
