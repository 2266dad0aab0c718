// The synchronised file-set install mode: brings an install folder to exactly
// the release's file set (bundle stream, patches, per-file downloads).
#pragma once

#include <cstddef>
#include <string>

#include "engine/install_driver.h"
#include "platform/result.h"

namespace bm::engine {

// Entries of the download list signed and downloaded per batch.
inline constexpr size_t FETCH_BATCH = 48;

// The mode for every `distribution` other than "file" and "archive"; answers
// the manifest's version. A folder without state file and marker is hashed
// first; a first install takes the bundle stream, falling back to per-file
// downloads unless it was cancelled; changed files are patched where the
// release offers a patch from the installed content. The state file is
// checkpointed after each patch and batch, so a new run resumes.
Result<std::string> install_sync(const InstallJob& job);

}  // namespace bm::engine
