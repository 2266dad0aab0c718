// Verification of minisign signatures (Ed25519), in the file formats of the
// minisign tool: both the prehashed "ED" form (BLAKE2b-512 of the file) and
// the legacy "Ed" form, always with the signed trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace bm::service::update {

struct MinisignKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> public_key{};
};

// The key id as minisign prints it: 16 upper-case hex digits.
std::string key_id_text(const std::array<uint8_t, 8>& key_id);

// Strict standard base64 (padding required, no white space); the update
// settings and documents carry whole minisign files in this form.
std::optional<std::string> decode_base64(std::string_view text);

// Reads the base64 text of a whole minisign public-key file (the form the
// deployment setting holds: one line, 152 characters for a standard file).
Result<MinisignKey> parse_public_key(std::string_view setting);

// Checks `signature_file` (the text of a ".minisig" file) over `data`: the
// algorithm, the key id, the signature and the trusted comment's signature.
// Answers the trusted comment, which is signed data once this succeeds.
Result<std::string> verify_signature(const MinisignKey& key, std::string_view data,
                                     std::string_view signature_file);

}  // namespace bm::service::update
