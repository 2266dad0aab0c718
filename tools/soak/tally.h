// What the kills of one soak mode came to, and its verdict.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "child_process.h"

namespace soak {

struct Tally {
  std::string mode;
  int asked = 0;  // kills the soak was to make
  int kills = 0;
  int torn = 0;
  int mismatch = 0;               // a marker that does not describe its folder, a stray record
  int resumes = 0;                // runs after a kill
  int resumed = 0;                // of those, the ones that completed
  int record_kills = 0;           // kills at a write of the index, a marker or a state file
  uint64_t again = 0;             // bytes of verified files fetched again after a kill
  int archive_again = 0;          // archives fetched again after their extraction (allowed)
  int stray = 0;                  // temporary files that kills left (the next run removes them)
  uint64_t partial_again = 0;     // bytes of ".part" files fetched again rather than resumed
  uint64_t whole_part_again = 0;  // bytes of complete ".part" files fetched again (416)
  int patch_in_flight = 0;        // files patched at the kill whose checkpoint was not written
  std::vector<std::string> faults;

  std::string point;  // where the current kill fell

  void fault(int kill, const std::string& what);

  // A fault when `run` ended by a signal that was not its own kill (`armed`:
  // it was to kill itself with SIGKILL); answers whether it was one.
  bool ended(const ChildRun& run, bool armed, const std::string& which);

  // Every kill asked for was made, nothing was torn or mismatched, every run
  // after a kill completed, and no fault was found.
  bool passes() const;
};

}  // namespace soak
