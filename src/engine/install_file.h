// The single-file install mode: the release's one file placed unchanged in the
// install folder.
#pragma once

#include <string>

#include "engine/install_driver.h"
#include "platform/result.h"

namespace bm::engine {

// The mode for `distribution` "file"; answers the manifest's version.
Result<std::string> install_file(const InstallJob& job);

}  // namespace bm::engine
