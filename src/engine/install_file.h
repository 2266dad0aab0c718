// The single-file install mode: the release's one file placed unchanged in the
// install folder.
#pragma once

#include <filesystem>
#include <string>

#include "engine/install_driver.h"
#include "platform/result.h"

namespace bm::engine {

// The mode for `distribution` "file"; answers the manifest's version.
Result<std::string> install_file(const InstallJob& job);

// What both single-file modes do with their one entry: report ("Downloading…",
// 0, size), sign the entry's path ("no url" when the answer lacks it), join it
// under the install folder (`unsafe_error` when refused) and download it with
// "Downloading…" reports. Answers where the file now lies.
Result<std::filesystem::path> fetch_release_file(const InstallJob& job, const FileEntry& entry,
                                                 const std::string& unsafe_error);

}  // namespace bm::engine
