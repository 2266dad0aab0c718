/*
 * Walks /proc to find a process and its descendants, then sums CPU time or memory over such a list
 * of pids. No state is kept between calls, so a list can go stale; a process whose files can no
 * longer be read adds nothing to the sums.
 */
#include "proc_usage.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "platform/proc_stat.h"

namespace bench {
namespace {

// A file of /proc whole; empty once the process is gone (which may happen
// while it is read).
std::string read_proc(pid_t pid, const char* name) {
  std::string out;
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/" + name).c_str(), "r");
  if (!f) return out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
  if (std::ferror(f)) out.clear();
  std::fclose(f);
  return out;
}

}  // namespace

std::vector<pid_t> process_tree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  DIR* proc = opendir("/proc");
  if (!proc) return {root};
  while (const dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto stat = bm::read_proc_stat(std::stoi(name))) children.emplace(stat->parent, std::stoi(name));
  }
  closedir(proc);
  std::vector<pid_t> out{root};
  // The result is also the queue: children appended here are expanded in turn, so size() is read
  // anew each round. Root 10 with children 11 and 12, and 13 under 11, gives 10, 11, 12, 13.
  for (size_t i = 0; i < out.size(); ++i) {
    auto [from, to] = children.equal_range(out[i]);
    for (auto it = from; it != to; ++it) out.push_back(it->second);
  }
  return out;
}

double cpu_seconds(const std::vector<pid_t>& pids) {
  double ticks = 0;
  for (pid_t pid : pids) {
    if (auto stat = bm::read_proc_stat(pid)) ticks += double(stat->user_ticks + stat->system_ticks);
  }
  return ticks / double(sysconf(_SC_CLK_TCK));
}

double pss_mib(const std::vector<pid_t>& pids) {
  double kib = 0;
  for (pid_t pid : pids) {
    std::istringstream in(read_proc(pid, "smaps_rollup"));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("Pss:", 0) == 0) {
        // stod stops at the unit, so "Pss: 2048 kB" adds 2048, which is 2 MiB.
        kib += std::stod(line.substr(4));
        break;
      }
    }
  }
  return kib / 1024;
}

}  // namespace bench
