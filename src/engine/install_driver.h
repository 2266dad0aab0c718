// One install or update of one game for one platform: creates the folder,
// fetches the release manifest and hands the work to the mode that the
// manifest's `distribution` names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/download.h"
#include "engine/manifest.h"
#include "platform/json.h"
#include "platform/result.h"

namespace bm::engine {

inline constexpr char kLabelDownloading[] = "Downloading…";
inline constexpr char kLabelExtracting[] = "Extracting…";
inline constexpr char kLabelChecking[] = "Checking existing files…";

struct ProgressUpdate {
  std::string label;
  uint64_t done = 0;
  uint64_t total = 0;
};

// Must not fail; a lost report never changes an install.
using ProgressFn = std::function<void(const ProgressUpdate&)>;

inline constexpr char kInstallProgressEvent[] = "install-progress";

// The payload of "install-progress".
struct ProgressEvent {
  std::string slug;
  std::string platform;
  uint64_t done = 0;
  uint64_t total = 0;
  std::string label;
};

json::Value progress_event_to_json(const ProgressEvent& e);

// What the driver hands a mode. A mode writes the state file and the marker
// itself before it answers the manifest's version.
struct InstallJob {
  const Manifest& manifest;
  std::filesystem::path folder;  // the installDir text, verbatim; already created
  std::string slug;              // the call's, not the manifest's
  std::string platform;          // the call's, not the manifest's
  std::string token;             // bearer of sign and bundle requests
  std::string service_base;      // origin + "/wp-json/zrk-launcher/v1"
  DownloadClient& client;        // every file transfer of the install
  const CancelFlag& cancel;      // read at the mode's checkpoints, never written
  const ProgressFn& progress;
};

// Whether the job's program files get their execute bits as they land under
// their final names: a "pc" build's Linux programs come without them.
inline bool programs_executable(const InstallJob& job) { return job.platform == "pc"; }

// The signature every mode has: the installed version, or one message.
using InstallMode = Result<std::string> (*)(const InstallJob& job);

struct InstallRequest {
  std::string service_base;
  std::string token;
  std::string slug;
  std::string platform;
  std::string install_dir;  // used verbatim as a path
};

// Answers the manifest's version once the chosen mode has finished the folder.
Result<std::string> install_game(const InstallRequest& request, const CancelFlag& cancel,
                                 const ProgressFn& progress);

// The mode the driver picks for a distribution text (compared byte for byte).
InstallMode mode_for(const std::string& distribution);

}  // namespace bm::engine
