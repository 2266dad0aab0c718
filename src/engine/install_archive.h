// The archive install mode: a ZIP release downloaded into the install folder,
// extracted there and deleted.
#pragma once

#include <string>

#include "engine/install_driver.h"
#include "platform/result.h"

namespace bm::engine {

// The mode for `distribution` "archive"; answers the manifest's version.
Result<std::string> install_archive(const InstallJob& job);

}  // namespace bm::engine
