/*
 * Keeps the faults of a soak mode in one list, whether found at a kill or in how a child ended,
 * and any entry there fails the verdict.
 */
#include "tally.h"

namespace soak {

void Tally::fault(int kill, const std::string& what) {
  faults.push_back("kill " + std::to_string(kill) + " (" + point + "): " + what);
}

bool Tally::ended(const ChildRun& run, bool armed, const std::string& which) {
  const std::string end = unexpected_end(run, armed);
  if (end.empty()) return false;
  faults.push_back(which + " " + end);
  return true;
}

bool Tally::passes() const {
  return kills >= asked && torn == 0 && mismatch == 0 && resumed == resumes && faults.empty();
}

}  // namespace soak
