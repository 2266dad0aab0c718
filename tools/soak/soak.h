// The crash-consistency soak: every install mode, a repair after a
// verification, a resume onto a release published while an update was
// stopped, uninstall, retag_version and set_launch_exe killed with SIGKILL at
// write points drawn from the seed,
// each kill checked for torn local files, for a marker that does not describe
// its folder and for a record without its marker, and followed by a run that
// must complete without fetching again what was already verified; and
// installs onto a full disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace soak {

struct SoakOptions {
  uint64_t seed = 0;
  int kills = 50;                  // per mode
  std::vector<std::string> modes;  // empty: all
  std::string work_dir;            // scratch space; a temporary folder when empty
};

// Prints one line per mode; 0 when every mode made the kills asked for, with
// no torn file, no child dead of another signal, and every resume completed.
int run_soak(const SoakOptions& options);

}  // namespace soak
