// Starting child processes and watching them without blocking.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace bm {

// A started child process. One owner at a time polls and kills it.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // Whether the process has exited; an error when the poll itself fails.
  // Never blocks. An ended process is reaped only when its owner lets it go,
  // so until then its id, and its group's, cannot pass to another process.
  virtual Result<bool> try_wait() = 0;
  // Kills the process and everything it started in its process group
  // forcibly (SIGKILL), so a shell launcher's game dies with it; also after
  // the process itself has ended, while its group lives on.
  virtual Status kill() = 0;
  virtual int pid() const = 0;
};

// Starts the file `program` directly with `args` after its own name, in
// `working_dir`, in a process group of its own, with the launcher's
// environment and standard streams. No other descriptor
// of the launcher is inherited, the signal mask is empty and every signal has
// its default disposition. Fails with the system's text ("Permission denied",
// "Exec format error", ...). The child is reaped when its handle goes, once it
// has exited: owners poll until it has, and drop the handle only then.
Result<std::unique_ptr<ChildProcess>> spawn_process(const std::filesystem::path& program,
                                                    const std::vector<std::string>& args,
                                                    const std::filesystem::path& working_dir);

// One process, by id and start (clock ticks since boot): an id alone may pass
// to a later process.
struct ProcessMark {
  int pid = 0;
  unsigned long long start_ticks = 0;
  bool operator==(const ProcessMark&) const = default;
};

// Whether the process `mark` still runs, in the process group `group`. Ended
// ones that wait to be reaped (zombies) do not count.
bool runs_in_group(const ProcessMark& mark, int group);

// A running process of the process group `group`, from a walk over /proc;
// none once the group has ended.
std::optional<ProcessMark> find_in_group(int group);

// Whether a process of the process group `group` still runs. Ended ones that
// wait to be reaped (zombies) do not count: an orphan's waits for ever where
// nothing reaps.
bool group_lives(int group);

// Puts SIGCHLD back to its default disposition, as the launcher does at its
// start: some sessions and wrappers pass it on ignored.
void restore_child_signal();

// Whether the launcher can wait for the children it starts: not while SIGCHLD
// is ignored (or children are not to be waited for), since the system then
// reaps them unasked and their exits are lost.
Status children_can_be_waited_for();

// A process group the launcher did not start in this run, followed like a
// child whose started process has already ended: try_wait answers true, and
// kill signals the group only while a process of it is seen to run.
std::unique_ptr<ChildProcess> follow_group(int group);

// What starts processes; spawn_process unless a test stands in.
using Spawner = std::function<Result<std::unique_ptr<ChildProcess>>(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    const std::filesystem::path& working_dir)>;

}  // namespace bm
