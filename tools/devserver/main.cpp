// brindlemoth-devserver --port N --data DIR: the local publisher service.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dev_server.h"
#include "routes.h"

int main(int argc, char** argv) {
  devserver::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      options.port = std::atoi(argv[++i]);
    } else if (arg == "--data" && i + 1 < argc) {
      options.data_dir = argv[++i];
    } else {
      std::fprintf(stderr, "usage: brindlemoth-devserver --port N --data DIR\n");
      return 2;
    }
  }
  devserver::DevServer server(options);
  devserver::add_all_routes(server);
  if (!server.start()) {
    std::fprintf(stderr, "cannot listen on %s:%d\n", options.host.c_str(), options.port);
    return 1;
  }
  std::printf("listening on %s\n", server.origin().c_str());
  std::fflush(stdout);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  sigwait(&set, &sig);
  server.stop();
  return 0;
}
