#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

extern char** environ;

namespace soak {

ChildRun run_command(const ChildCommand& command, std::optional<double> kill_after_ms) {
  using Clock = std::chrono::steady_clock;
  ChildRun run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  std::vector<std::string> args = child_arguments(command);
  std::vector<char*> argv = {const_cast<char*>("/proc/self/exe")};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = -1;
  const Clock::time_point start = Clock::now();
  int rc = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return run;
  }
  auto elapsed = [&] {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  // Reads output while waiting, so that a chatty child never blocks on a full pipe.
  bool open = true;
  char buf[4096];
  for (;;) {
    int wait_ms = 50;
    if (kill_after_ms) {
      double left = *kill_after_ms - elapsed();
      if (left <= 0) {
        ::kill(pid, SIGKILL);
        run.killed = true;
        break;
      }
      wait_ms = static_cast<int>(left) < wait_ms ? static_cast<int>(left) : wait_ms;
    }
    if (open) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, wait_ms) > 0) {
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n > 0) {
          run.output.append(buf, static_cast<size_t>(n));
        } else {
          open = false;
        }
      }
    } else {
      int st;
      pid_t done = ::waitpid(pid, &st, WNOHANG);
      if (done == pid) {
        run.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        run.millis = elapsed();
        ::close(out[0]);
        return run;
      }
      if (!kill_after_ms) {
        ::waitpid(pid, &st, 0);
        run.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        run.millis = elapsed();
        ::close(out[0]);
        return run;
      }
      ::usleep(static_cast<useconds_t>(std::min(wait_ms, 1) * 1000));
    }
  }
  int st;
  ::waitpid(pid, &st, 0);
  // A child that ended just before the kill counts as ended.
  if (WIFEXITED(st)) {
    run.killed = false;
    run.status = WEXITSTATUS(st);
  }
  run.millis = elapsed();
  ::close(out[0]);
  return run;
}

}  // namespace soak
