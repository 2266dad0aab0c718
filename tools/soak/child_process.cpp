/*
 * Runs a child process, collects its standard output and reports how it ended. A trailing line of
 * counts is split off into fields of its own. If the child cannot be started, the caller gets a
 * default ChildRun.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace soak {

ChildRun run_command(const ChildCommand& command) {
  // This link names the running program, so the child is the same binary with other arguments.
  std::vector<std::string> argv = {"/proc/self/exe"};
  for (std::string& a : child_arguments(command)) argv.push_back(std::move(a));
  return run_program(argv);
}

// An empty answer means nothing unexpected. SIGKILL is accepted only when `armed`; other signals
// are reported either way.
std::string unexpected_end(const ChildRun& run, bool armed) {
  if (run.signal == 0 || (armed && run.killed)) return "";
  return "died of signal " + std::to_string(run.signal) + " (" + ::strsignal(run.signal) + ")";
}

ChildRun run_program(const std::vector<std::string>& args) {
  ChildRun run;
  int out[2];
  // Close-on-exec keeps both pipe ends out of the child; the copy made on descriptor 1 does not
  // inherit the flag.
  if (args.empty() || ::pipe2(out, O_CLOEXEC) != 0) return run;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return run;
  }
  // Read to the end first, so that a chatty child never blocks on a full pipe.
  char buf[4096];
  // Zero means every write end is closed, which is why the parent closed its own first. An
  // interrupted read is retried.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno != EINTR) break;
    if (n > 0) run.output.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  run.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
  run.killed = run.signal == SIGKILL;
  // Follows the shell's convention: signal 9 gives 137.
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
  // Only the last "writes " counts, and only at the start of a line: "ok\nwrites 12 records 3"
  // leaves "ok\n" as output.
  if (size_t at = run.output.rfind("writes ");
      at != std::string::npos && (at == 0 || run.output[at - 1] == '\n')) {
    unsigned long long writes = 0, records = 0;
    if (std::sscanf(run.output.c_str() + at, "writes %llu records %llu", &writes, &records) == 2) {
      run.writes = writes;
      run.records = records;
      run.output.erase(at);  // the counts are no part of the command's answer
    }
  }
  return run;
}

}  // namespace soak
