// SHA-256 digests as lower-case hexadecimal text (OpenSSL EVP, so the CPU's
// SHA instructions are used where present).
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace bm {

// Incremental digest for data that arrives in pieces (downloads, streams).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, size_t size);
  void update(std::string_view data) { update(data.data(), data.size()); }
  // The digest of everything fed so far, as 64 lower-case hex digits. The
  // object starts afresh afterwards.
  std::string final_hex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Digest of a byte string.
std::string sha256_hex(std::string_view data);

// Digest of a whole file, read once from start to end in large blocks. A file
// that cannot be opened or read fails with the operating system's text.
Result<std::string> sha256_file(const std::filesystem::path& path);

}  // namespace bm
