// Fuzzes the minisign readers: the input as the public-key setting, and as a
// signature file (plain and in the base64 form the update document carries)
// over a fixed payload, checked against a fixed key. Only the unchanged seed
// signatures may verify; every other input is refused with a message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/update/minisign.h"

namespace {

using namespace bm::service::update;

// The seed corpus's key pair, made with `minisign -G`; the corpus holds this
// setting, its key file and two signatures of kPayload made with `minisign -S`.
constexpr char kSetting[] =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgM0NGOUE0MENDQUNBNTdDMApSV1RBVjhyS0RLVDVQ"
    "TS94UHNTWjNEWjc2WkYrOVpIRnZVSmNNamdveWZ1OVBvZHpxemYydndSQwo=";
constexpr char kPayload[] = "launcher build 0.9.0\n";

void check(bool ok) {
  if (!ok) std::abort();
}

const MinisignKey& key() {
  static const MinisignKey k = [] {
    auto parsed = parse_public_key(kSetting);
    check(parsed.ok());
    return *parsed;
  }();
  return k;
}

void verify(std::string_view signature_file) {
  bm::Result<std::string> s = verify_signature(key(), kPayload, signature_file);
  check(s.ok() || !s.error().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto parsed = parse_public_key(input); !parsed.ok()) check(!parsed.error().empty());
  verify(input);
  if (std::optional<std::string> decoded = decode_base64(input)) verify(*decoded);
  return 0;
}
