// Starting child processes and watching them without blocking.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"

namespace bm {

// A started child process. One owner at a time polls and kills it.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // Whether the process has exited (it is reaped then); an error when the
  // poll itself fails. Never blocks.
  virtual Result<bool> try_wait() = 0;
  // Kills the process and everything it started in its process group
  // forcibly (SIGKILL), so a shell launcher's game dies with it; a process
  // already reaped is left alone, so a recycled process id is never hit.
  virtual Status kill() = 0;
  virtual int pid() const = 0;
};

// Starts the file `program` directly with `args` after its own name, in
// `working_dir`, in a process group of its own, with the launcher's
// environment and standard streams. No other descriptor
// of the launcher is inherited, the signal mask is empty and every signal has
// its default disposition. Fails with the system's text ("Permission denied",
// "Exec format error", ...). A child that is never reaped stays a zombie until
// the launcher ends: owners poll until it has exited.
Result<std::unique_ptr<ChildProcess>> spawn_process(const std::filesystem::path& program,
                                                    const std::vector<std::string>& args,
                                                    const std::filesystem::path& working_dir);

// What starts processes; spawn_process unless a test stands in.
using Spawner = std::function<Result<std::unique_ptr<ChildProcess>>(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    const std::filesystem::path& working_dir)>;

}  // namespace bm
