/*
 * Computes SHA-256 digests on an OpenSSL context owned by the object's Impl. The string and file
 * helpers both feed one local object and then take its hex text, so they share a single formatting
 * step.
 */
#include "platform/sha256.h"

#include <openssl/evp.h>

#include "platform/fs.h"

namespace bm {

struct Sha256::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Impl() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
// These members are defined here because unique_ptr needs the complete Impl to destroy it, and the
// header only declares that type.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, size_t size) { EVP_DigestUpdate(impl_->ctx, data, size); }

std::string Sha256::final_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, digest, &len);
  EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(len * 2, '0');
  // High half first: byte 0xBA becomes 'b', then 'a'.
  for (unsigned int i = 0; i < len; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0xf];
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  Sha256 h;
  h.update(data);
  return h.final_hex();
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
  Sha256 h;
  // Large reads keep the per-call overhead small next to the digest itself.
  BM_TRY(read_blocks(path, 1 << 20, [&](const char* data, size_t n) { h.update(data, n); }));
  return h.final_hex();
}

}  // namespace bm
