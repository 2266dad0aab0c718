// zstd delta patches: a patch is one zstd frame that decodes to a file's new
// content when the installed file is its raw-content prefix.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/install_driver.h"
#include "library/file_entry.h"
#include "platform/result.h"

namespace bm::engine {

// Largest reference file a patch is applied to (a reference of exactly this
// size is still patched).
inline constexpr uint64_t MAX_DELTA_REFERENCE = 4294967296ull;
inline constexpr int kPatchWindowLogMax = 31;
inline constexpr size_t kPatchOutputBuffer = 1 << 20;

// "zstd: {}" with the library's name for `code`.
std::string zerr(size_t code);

// Decodes `patch` with the content of `reference` (memory-mapped read-only)
// as prefix and writes the result to `output`, replacing any file there.
// Bytes after the first frame are ignored. Space for the result is reserved
// ahead only up to `expected_size`, the length the release states. On failure
// `output` keeps what was decoded and nothing more.
Status apply_zstd_patch(const std::filesystem::path& reference, std::string_view patch,
                        const std::filesystem::path& output, uint64_t expected_size);

// The largest patch answer read for a file of `file_size` bytes: a zstd
// frame never takes more than its content and 1/256 of it beside a small
// header, so twice that share and 64 KiB leave room for any real patch.
uint64_t max_patch_size(uint64_t file_size);

// What a patched file is decoded into, appended to the file's path.
inline constexpr char kPatchOutputSuffix[] = ".delta.part";

// Brings the installed file of `entry` to the entry's content through
// `delta`: signs and downloads the patch (an answer beyond max_patch_size of
// the entry fails with "answer too large", at its head or as it grows), decodes it on the blocking
// worker pool into "<file>.delta.part", checks its SHA-256 and only then renames it over the file.
// Every failure leaves the installed file as it was; only a set cancel flag (read once, first)
// fails with "cancelled".
Status apply_delta(const InstallJob& job, const library::FileEntry& entry,
                   const library::DeltaEntry& delta);

}  // namespace bm::engine
