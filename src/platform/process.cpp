/*
 * Starts a program in a process group of its own, then follows and kills that group as a whole.
 * spawn_process makes the child the group's leader, so one number serves as its pid and as the
 * group id, and PosixChild relies on that. FoundGroup offers the same interface for a group known
 * only by its id, using group_lives to see whether anything in it still runs. Members are looked
 * up in /proc. Waiting works only while SIGCHLD is not ignored, which the two signal functions at
 * the end restore and check.
 */
#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.h"
#include "platform/proc_stat.h"

extern char** environ;

namespace bm {

namespace {

class PosixChild : public ChildProcess {
 public:
  explicit PosixChild(pid_t pid) : pid_(pid) {}
  ~PosixChild() override {
    // Reaps the zombie that try_wait left in place. A child not yet seen to end is neither waited
    // for nor stopped.
    if (ended_) (void)::waitpid(pid_, nullptr, WNOHANG);
  }

  Result<bool> try_wait() override {
    if (ended_) return true;
    siginfo_t info{};
    int r;
    do {
      // WNOWAIT: the zombie keeps the group's id from being reused while
      // the rest of the group is followed and may be killed.
      r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return Err(os_error(errno));
    // With WNOHANG, waitid also succeeds when nothing has ended; si_pid is then 0, which tells the
    // two cases apart.
    ended_ = info.si_pid != 0;
    return ended_;
  }

  // The negative id reaches every process in the group, so helpers the leader started are killed
  // as well.
  Status kill() override {
    // Unreaped, the leader keeps its group id from being reused.
    if (::kill(-pid_, SIGKILL) != 0) return Err(os_error(errno));
    return Ok();
  }

  int pid() const override { return pid_; }

 private:
  pid_t pid_;
  bool ended_ = false;
};

class FoundGroup : public ChildProcess {
 public:
  explicit FoundGroup(pid_t group) : group_(group) {}
  // There is no child to wait for, so the leader counts as ended from the start.
  Result<bool> try_wait() override { return true; }
  Status kill() override {
    // Not the launcher's child: nothing holds the id, so it is signalled only
    // while the group is seen to live.
    if (!group_lives(group_)) return Ok();
    if (::kill(-group_, SIGKILL) != 0) return Err(os_error(errno));
    return Ok();
  }
  int pid() const override { return group_; }

 private:
  pid_t group_;
};

// posix_spawn's attribute objects, destroyed on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> spawn_process(const std::filesystem::path& program,
                                                    const std::vector<std::string>& args,
                                                    const std::filesystem::path& working_dir) {
  SpawnSetup s;
  // These calls return the error number instead of setting errno, so `rc` carries the first
  // failure past the remaining steps.
  int rc = posix_spawn_file_actions_addchdir_np(&s.actions, working_dir.c_str());
  // Leaves the child only standard input, output and error.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  // A blocked or ignored signal would stay so in the new program, so the mask is emptied and the
  // handling reset. SIGKILL and SIGSTOP are left out because their handling cannot be changed.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&s.attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&s.attr, &all);
  // Zero means a new group whose id is the child's own pid.
  if (rc == 0) rc = posix_spawnattr_setpgroup(&s.attr, 0);
  if (rc == 0)
    rc = posix_spawnattr_setflags(
        &s.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  if (rc != 0) return Err(os_error(rc));

  std::string path = program.string();
  // argv wants writable pointers, so the words are copied; the vector must stay unchanged until
  // the spawn returns.
  std::vector<std::string> words = args;
  std::vector<char*> argv = {path.data()};
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid;
  rc = posix_spawn(&pid, path.c_str(), &s.actions, &s.attr, argv.data(), environ);
  if (rc != 0) return Err(os_error(rc));
  return std::unique_ptr<ChildProcess>(std::make_unique<PosixChild>(pid));
}

bool runs_in_group(const ProcessMark& mark, int group) {
  const std::optional<ProcStat> stat = read_proc_stat(mark.pid);
  // A pid can be reused, so the start time must match too. A zombie does not count as running.
  return stat && stat->start_ticks == mark.start_ticks && stat->group == group && !stat->ended();
}

std::optional<ProcessMark> find_in_group(int group) {
  // Negated, 0 would mean the caller's own group and a negative number a single process.
  if (group <= 0) return std::nullopt;
  if (::kill(-group, 0) != 0 && errno == ESRCH) return std::nullopt;  // the cheap answer, mostly
  for (const pid_t pid : process_ids()) {
    const std::optional<ProcStat> stat = read_proc_stat(pid);
    // kill also succeeds for a group of zombies only, so a member that has not ended must be
    // found.
    if (stat && stat->group == group && !stat->ended()) return ProcessMark{pid, stat->start_ticks};
  }
  return std::nullopt;
}

bool group_lives(int group) { return find_in_group(group).has_value(); }

void restore_child_signal() {
  // The braces zero the flags, which also clears SA_NOCLDWAIT.
  struct sigaction child_default {};
  child_default.sa_handler = SIG_DFL;
  sigemptyset(&child_default.sa_mask);
  ::sigaction(SIGCHLD, &child_default, nullptr);
}

Status children_can_be_waited_for() {
  struct sigaction now {};
  // A null new action only queries the current one.
  if (::sigaction(SIGCHLD, nullptr, &now) != 0) return Err(os_error(errno));
  if (now.sa_handler == SIG_IGN || (now.sa_flags & SA_NOCLDWAIT) != 0)
    return Err(
        "the launcher ignores SIGCHLD, so the system would reap the game unasked and "
        "its end could not be waited for");
  return Ok();
}

std::unique_ptr<ChildProcess> follow_group(int group) {
  return std::make_unique<FoundGroup>(group);
}

}  // namespace bm
