// The end of an install or of a located folder's hashing, told to every window.
// A page loaded while one ran (its web process ended and it came back) holds no
// call that will answer; its progress reports alone cannot tell a failure or a
// cancellation from a stall.
#pragma once

#include <optional>
#include <string>

#include "app/shell.h"
#include "platform/result.h"

namespace bm {

inline constexpr char kInstallEndedEvent[] = "install-ended";

// Payload: `slug`, `platform`, `error` (the failure's text, null when it
// succeeded) and, for an install, `installDir` (the folder it wrote, verbatim).
// A located folder has none: its files are the member's and never discarded.
void emit_install_ended(Shell& shell, const std::string& slug, const std::string& platform,
                        const std::optional<std::string>& install_dir, const Status& outcome);

}  // namespace bm
