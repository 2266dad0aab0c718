// One process's line of /proc/<pid>/stat, read whole, and the list of processes.
// The command name may hold spaces and parentheses, so the fields are read
// after its last ")".
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace bm {

struct ProcStat {
  std::string name;  // the kernel keeps 15 bytes of it
  char state = '?';  // 'Z' once it has ended and waits to be reaped
  pid_t parent = 0;
  pid_t group = 0;
  unsigned long long user_ticks = 0, system_ticks = 0;
  unsigned long long start_ticks = 0;  // since boot: with the pid, names one process

  bool ended() const { return state == 'Z'; }
};

// The ids of the processes there are now.
inline std::vector<pid_t> process_ids() {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") == std::string::npos)
      out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// None once the process is gone (which may happen while it is read).
inline std::optional<ProcStat> read_proc_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const size_t open = text.find('('), close = text.rfind(')');
  if (in.bad() || open == std::string::npos || close == std::string::npos || close < open)
    return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  std::vector<std::string> f(std::istream_iterator<std::string>(rest), {});
  // From the state on: state, ppid, pgrp, ... utime (12th), stime, ... starttime (20th).
  if (f.size() < 20) return std::nullopt;
  ProcStat s;
  s.name = text.substr(open + 1, close - open - 1);
  s.state = f[0][0];
  s.parent = static_cast<pid_t>(std::stol(f[1]));
  s.group = static_cast<pid_t>(std::stol(f[2]));
  s.user_ticks = std::stoull(f[11]);
  s.system_ticks = std::stoull(f[12]);
  s.start_ticks = std::stoull(f[19]);
  return s;
}

}  // namespace bm
