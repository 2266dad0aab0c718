// CPU time and proportional set size of a process and everything it started
// (for a WebKitGTK program: its web and network processes), read from /proc.
#pragma once

#include <sys/types.h>

#include <vector>

namespace bench {

// `root` and its descendants that are alive now.
std::vector<pid_t> process_tree(pid_t root);
// User and system CPU seconds the processes used so far.
double cpu_seconds(const std::vector<pid_t>& pids);
// Summed PSS of the processes, in MiB (smaps_rollup).
double pss_mib(const std::vector<pid_t>& pids);

}  // namespace bench
