/*
 * Writes and reads the text that ties a version to a target. Writing joins the fields unchecked;
 * reading splits them at the target label and then checks both, so a field that is empty or holds
 * a space does not read back.
 */
#include "service/update/signed_release.h"

namespace bm::service::update {
namespace {

constexpr std::string_view kVersion = "version:";
constexpr std::string_view kTarget = " target:";

// A field value: not empty, and no white space or control character, so the
// form has exactly one reading.
bool plain(std::string_view value) {
  if (value.empty()) return false;
  for (char c : value)
    if (static_cast<unsigned char>(c) <= ' ' || c == '\x7f') return false;
  return true;
}

}  // namespace

std::string signed_release_comment(const SignedRelease& release) {
  return std::string(kVersion) + release.version + std::string(kTarget) + release.target;
}

Result<SignedRelease> read_signed_release(std::string_view comment) {
  const Error malformed =
      Err("the update's signed comment is not of the form \"version:<version> target:<target>\"");
  if (comment.substr(0, kVersion.size()) != kVersion) return malformed;
  comment.remove_prefix(kVersion.size());
  // The first match splits: "version:1 target:a target:b" gives the target "a target:b", whose
  // space plain() refuses.
  size_t at = comment.find(kTarget);
  if (at == std::string_view::npos) return malformed;
  SignedRelease release{std::string(comment.substr(0, at)),
                        std::string(comment.substr(at + kTarget.size()))};
  if (!plain(release.version) || !plain(release.target)) return malformed;
  return release;
}

}  // namespace bm::service::update
