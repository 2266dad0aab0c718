#include "engine/patch.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_d_stableOutBuffer
#include <zstd.h>
#include <zstd_errors.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "engine/sync_paths.h"
#include "engine/worker_pool.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/program_file.h"
#include "platform/safe_path.h"
#include "platform/sha256.h"
#include "service/sign.h"

namespace bm::engine {
namespace {

// A read-only view of a whole file. An empty file maps to an empty view, since
// mapping zero bytes is refused by the kernel.
class Mapping {
 public:
  ~Mapping() {
    if (size_ > 0) ::munmap(data_, size_);
  }
  Status map(int fd, const std::filesystem::path& path) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return Err(fs_error("read", path, errno));
    size_ = static_cast<size_t>(st.st_size);
    if (size_ == 0) return Ok();
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      size_ = 0;
      return Err(fs_error("read", path, errno));
    }
    data_ = p;
    return Ok();
  }
  const void* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

constexpr char kTruncated[] = "zstd: patch ended mid-frame (truncated)";

// Decodes through the 1 MiB buffer, writing each piece to `out`, the file at `path`.
Status decode_buffered(ZSTD_DCtx* dctx, ZSTD_inBuffer& in, int out,
                       const std::filesystem::path& path) {
  std::vector<char> buffer(kPatchOutputBuffer);
  for (;;) {
    ZSTD_outBuffer piece{buffer.data(), buffer.size(), 0};
    size_t hint = ZSTD_decompressStream(dctx, &piece, &in);
    if (ZSTD_isError(hint)) return Err(zerr(hint));
    if (Status s = write_all(out, buffer.data(), piece.pos); !s.ok())
      return Err(fs_error("write", path, s.error()));
    if (hint == 0) return Ok();
    if (piece.pos == 0 && in.pos == in.size) return Err(kTruncated);
  }
}

// Decodes the whole frame into `whole`; `written` tells how far it got.
Status decode_stable(ZSTD_DCtx* dctx, ZSTD_inBuffer& in, ZSTD_outBuffer& whole) {
  size_t rc = ZSTD_DCtx_setParameter(dctx, ZSTD_d_stableOutBuffer, 1);
  if (ZSTD_isError(rc)) return Err(zerr(rc));
  for (;;) {
    size_t before = whole.pos;
    size_t hint = ZSTD_decompressStream(dctx, &whole, &in);
    if (ZSTD_isError(hint)) return Err(zerr(hint));
    if (hint == 0) return Ok();
    if (whole.pos == before && in.pos == in.size) return Err(kTruncated);
  }
}

// The decoder keeps a window of recent output (up to 2 GiB) for its matches.
// When the frame states its length, the output file itself, reserved on disk
// and mapped, serves as that window, so no copy of it sits on the heap.
// Answers false when the file system cannot reserve space; the caller then
// decodes through the buffer. On failure the file is cut back to the bytes
// decoded, so no reserved space outlives the attempt.
Result<bool> decode_mapped(ZSTD_DCtx* dctx, ZSTD_inBuffer& in, int out,
                           const std::filesystem::path& path, uint64_t length) {
  if (length > SIZE_MAX || length > static_cast<uint64_t>(INT64_MAX)) return false;
  // Space is reserved first: a mapped write that finds the disk full would
  // end the process instead of failing.
  int rc = ::posix_fallocate(out, 0, static_cast<off_t>(length));
  if (rc == EOPNOTSUPP || rc == ENOSYS || rc == EINVAL) return false;
  if (rc != 0) {
    (void)::ftruncate(out, 0);
    return Err(fs_error("write", path, rc));
  }
  size_t size = static_cast<size_t>(length);
  ZSTD_outBuffer whole{nullptr, size, 0};
  Status decoded = Ok();
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, out, 0);
  if (p == MAP_FAILED) {
    decoded = Err(fs_error("write", path, errno));
  } else {
    whole.dst = p;
    decoded = decode_stable(dctx, in, whole);
    ::munmap(p, size);
  }
  if (!decoded.ok()) {
    (void)::ftruncate(out, static_cast<off_t>(whole.pos));
    return std::move(decoded).take_error();
  }
  return true;
}

}  // namespace

uint64_t max_patch_size(uint64_t file_size) {
  constexpr uint64_t kMargin = 64 << 10;
  const uint64_t limit = UINT64_MAX - kMargin;  // never 0, which would mean no bound
  if (file_size > limit - file_size / 128) return limit;
  return file_size + file_size / 128 + kMargin;
}

std::string zerr(size_t code) { return std::string("zstd: ") + ZSTD_getErrorName(code); }

Status apply_zstd_patch(const std::filesystem::path& reference, std::string_view patch,
                        const std::filesystem::path& output, uint64_t expected_size) {
  UniqueFd ref(::open(reference.c_str(), O_RDONLY | O_CLOEXEC));
  if (ref.get() < 0) return Err(fs_error("open", reference, errno));
  Mapping prefix;
  BM_TRY(prefix.map(ref.get(), reference));

  std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
  if (!dctx) return Err(std::string("zstd: ") + ZSTD_getErrorString(ZSTD_error_memory_allocation));
  size_t rc = ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, kPatchWindowLogMax);
  if (ZSTD_isError(rc)) return Err(zerr(rc));
  rc = ZSTD_DCtx_refPrefix(dctx.get(), prefix.data(), prefix.size());
  if (ZSTD_isError(rc)) return Err(zerr(rc));

  // A link planted at the output name is never written through.
  UniqueFd out(::open(output.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (out.get() < 0) return Err(fs_error("create", output, errno));

  ZSTD_inBuffer in{patch.data(), patch.size(), 0};
  // Zero for an empty or skippable frame, an error code for no frame at all.
  // Only a length the release vouches for is reserved: a frame declaring more
  // is decoded through the buffer and fails (or differs) without costing space.
  unsigned long long length = ZSTD_getFrameContentSize(patch.data(), patch.size());
  if (length != ZSTD_CONTENTSIZE_UNKNOWN && length != ZSTD_CONTENTSIZE_ERROR && length > 0 &&
      length <= expected_size) {
    BM_ASSIGN_OR_RETURN(bool mapped, decode_mapped(dctx.get(), in, out.get(), output, length));
    if (mapped) return Ok();
  }
  return decode_buffered(dctx.get(), in, out.get(), output);
}

namespace {

// The patch's bytes from its signed address.
Result<std::string> fetch_patch(const InstallJob& job, const std::string& patch_url,
                                uint64_t file_size) {
  BM_ASSIGN_OR_RETURN(
      service::SignResp signed_urls,
      service::sign(job.service_base, job.token, job.slug, job.platform, {patch_url}, &job.cancel));
  auto url = signed_urls.urls.find(patch_url);
  if (url == signed_urls.urls.end()) return Err("no url for patch " + patch_url);
  http::Request request = http::Request::get(url->second);
  request.cancel = &job.cancel;
  request.max_body = max_patch_size(file_size);
  BM_ASSIGN_OR_RETURN(http::Response answer,
                      job.client.http().send(request, &http::error_for_status));
  return std::move(answer.body);
}

}  // namespace

Status apply_delta(const InstallJob& job, const library::FileEntry& entry,
                   const library::DeltaEntry& delta) {
  if (job.cancel.load()) return Err(kCancelled);
  std::optional<std::filesystem::path> reference = safe_join(job.folder, entry.path);
  if (!reference) return Err(unsafe_path(entry.path));
  // The result is created beside the reference: no folder on the way may be a link.
  BM_TRY(check_folders_below(job.folder, entry.path));
  struct stat st;
  if (::stat(reference->c_str(), &st) != 0) return Err(fs_error("open", *reference, errno));
  if (static_cast<uint64_t>(st.st_size) > MAX_DELTA_REFERENCE)
    return Err("reference too large for delta");
  BM_ASSIGN_OR_RETURN(std::string patch, fetch_patch(job, delta.patch_url, entry.size));

  std::filesystem::path output = reference->string() + kPatchOutputSuffix;
  ::unlink(output.c_str());  // an earlier leftover, file or link, is replaced
  Result<bool> matches = blocking_pool().run<bool>([&]() -> Result<bool> {
    BM_TRY(apply_zstd_patch(*reference, patch, output, entry.size));
    BM_ASSIGN_OR_RETURN(std::string digest, sha256_file(output));
    return digest == entry.sha256;
  });
  if (!matches.ok()) return std::move(matches).take_error();
  if (!*matches) {
    ::unlink(output.c_str());
    return Err("delta result sha mismatch for " + entry.path);
  }
  if (programs_executable(job)) mark_if_program_at(output);
  if (::rename(output.c_str(), reference->c_str()) != 0)
    return Err(fs_error("rename " + output.string() + " to", *reference, errno));
  return Ok();
}

}  // namespace bm::engine
