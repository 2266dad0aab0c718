// install_soak [--seed N] [--kills N] [--mode NAME]... [--work DIR]: the
// crash-consistency soak (soak.h). The program also serves as the process it
// kills (command_child.h).
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "command_child.h"
#include "soak.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--child") {
    std::optional<soak::ChildCommand> child = soak::parse_child_arguments(args);
    if (!child) return 2;
    // Ends at once, like a killed process: a command's own thread may still be
    // unwinding, and static destructors must not run under it.
    const int status = soak::run_child(*child);
    std::fflush(stdout);
    std::_Exit(status);
  }
  soak::SoakOptions options;
  options.seed = std::random_device{}();
  for (size_t i = 0; i < args.size(); ++i) {
    const bool has_value = i + 1 < args.size();
    if (args[i] == "--seed" && has_value) {
      options.seed = std::stoull(args[++i]);
    } else if (args[i] == "--kills" && has_value) {
      options.kills = std::stoi(args[++i]);
    } else if (args[i] == "--mode" && has_value) {
      options.modes.push_back(args[++i]);
    } else if (args[i] == "--work" && has_value) {
      options.work_dir = args[++i];
    } else {
      std::fprintf(stderr,
                   "usage: install_soak [--seed N] [--kills N] [--mode NAME]... [--work DIR]\n");
      return 2;
    }
  }
  return soak::run_soak(options);
}
