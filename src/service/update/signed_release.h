// What a launcher build's signature vouches for: its version and its target.
// The update document is not signed, so these two travel in the minisign
// trusted comment, which is, in one fixed form:
//
//   version:<version> target:<target>
//
// for example "version:0.9.0 target:linux-x86_64".
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace bm::service::update {

struct SignedRelease {
  std::string version;
  std::string target;
};

// The trusted comment to sign a build with.
std::string signed_release_comment(const SignedRelease& release);

// Reads a verified trusted comment; anything but the fixed form fails.
Result<SignedRelease> read_signed_release(std::string_view trusted_comment);

}  // namespace bm::service::update
