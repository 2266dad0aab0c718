/*
 * Checks update data against the minisign public key built into the launcher. parse_public_key
 * unpacks the key setting into a key id and an Ed25519 key, and verify_signature takes that key,
 * the data and the text of a signature file, and gives back the trusted comment once both
 * signatures in the file hold. Both split their text with file_lines and decode single lines with
 * base64_bytes, and they refuse anything that is not exactly the expected shape. The entry points
 * that use libsodium initialise it themselves, so callers need no setup.
 */
#include "service/update/minisign.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace bm::service::update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space belongs to the prefix, so cutting the prefix off leaves exactly the text that
// was signed.
constexpr std::string_view kTrusted = "trusted comment: ";

std::optional<std::vector<uint8_t>> base64_bytes(std::string_view text) {
  // Four characters give three bytes, and the extra 3 cover a short last group: 56 characters get
  // room for 45 bytes, of which a 42-byte key uses 42.
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium may stop early at a foreign character and still report
  // success, so the end is compared too; trailing junk is thereby refused.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// The lines of a minisign file, without line ends; trailing empty lines dropped.
std::vector<std::string_view> file_lines(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\r\nb\n\n" gives "a" and
  // "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Without this break, npos + 1 would wrap to 0, nothing would be removed and the loop would
    // not end.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

void init_sodium() {
  // Thread-safe and idempotent. It fails only without a random source, which
  // verification does not use.
  [[maybe_unused]] int rc = sodium_init();
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  init_sodium();
  std::optional<std::vector<uint8_t>> bytes = base64_bytes(text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::string key_id_text(const std::array<uint8_t, 8>& key_id) {
  // minisign prints the id as a little-endian 64-bit number.
  std::string out;
  char buf[3];
  // Runs from the last byte to the first: bytes 01 02 03 04 05 06 07 08 print as 0807060504030201.
  for (int i = 7; i >= 0; --i) {
    std::snprintf(buf, sizeof buf, "%02X", key_id[i]);
    out += buf;
  }
  return out;
}

Result<MinisignKey> parse_public_key(std::string_view setting) {
  init_sodium();
  if (setting.empty())
    return Err("self-update is not configured: this build has no update public key");
  const Error malformed = Err("the update public key of this build is malformed");
  // The setting is base64 of a whole key file, whose second line is base64 again, hence two
  // decodings.
  std::optional<std::string> file = decode_base64(setting);
  if (!file) return malformed;
  std::vector<std::string_view> lines = file_lines(*file);
  if (lines.size() != 2 || !starts_with(lines[0], kUntrusted)) return malformed;
  std::optional<std::vector<uint8_t>> raw = base64_bytes(lines[1]);
  // 42 bytes are a 2-byte algorithm tag, an 8-byte key id and a 32-byte key, which gives the
  // offsets 2 and 10 below.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return malformed;
  MinisignKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.public_key.data(), raw->data() + 10, 32);
  return key;
}

Result<std::string> verify_signature(const MinisignKey& key, std::string_view data,
                                     std::string_view signature_file) {
  init_sodium();
  const Error malformed = Err("the update signature is malformed");
  std::vector<std::string_view> lines = file_lines(signature_file);
  if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted))
    return malformed;
  std::optional<std::vector<uint8_t>> sig = base64_bytes(lines[1]);
  std::optional<std::vector<uint8_t>> global = base64_bytes(lines[3]);
  // 74 bytes are the tag (2), the key id (8) and the signature (64); the global signature is a
  // bare 64. The fixed offsets below rely on these checks.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return malformed;

  // The tags differ only in the case of the second letter: "ED" signs a 64-byte BLAKE2b hash of
  // the data, "Ed" the data itself.
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return Err("the update signature uses an unsupported algorithm");
  std::array<uint8_t, 8> sig_key_id;
  std::memcpy(sig_key_id.data(), sig->data() + 2, 8);
  // A matching id proves nothing by itself; comparing it first lets a wrong key be named instead
  // of reported as altered content.
  if (sig_key_id != key.key_id)
    return Err("the update is signed with key " + key_id_text(sig_key_id) +
               ", not with this build's update key " + key_id_text(key.key_id));

  const uint8_t* signature = sig->data() + 10;
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  int verdict;
  if (prehashed) {
    uint8_t digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, bytes, data.size(), nullptr, 0);
    verdict = crypto_sign_verify_detached(signature, digest, sizeof digest, key.public_key.data());
  } else {
    verdict = crypto_sign_verify_detached(signature, bytes, data.size(), key.public_key.data());
  }
  if (verdict != 0) return Err("the update's signature does not match its content");

  // The trusted comment is signed together with the signature itself.
  std::string_view comment = lines[2].substr(kTrusted.size());
  // The signed message is the 64 signature bytes followed by the comment without its prefix or
  // line end, so "abc" makes 67 bytes. This ties the comment to this one signature.
  std::vector<uint8_t> signed_comment(signature, signature + 64);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                  key.public_key.data()) != 0)
    return Err("the update signature's trusted comment does not match");
  return std::string(comment);
}

}  // namespace bm::service::update
