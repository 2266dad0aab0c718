// The Linux program of the demo's PC builds, where a Ren'Py build keeps its
// engine (lib/py3-linux-x86_64/<name>), started by the build's shell launcher.
// Like that engine it notes its start in "log.txt" of its working folder; then
// it runs until it is killed.
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
  FILE* log = fopen("log.txt", "a");
  if (log) {
    fprintf(log, "started %ld", (long)getpid());
    for (int i = 1; i < argc; ++i) fprintf(log, " %s", argv[i]);
    fputc('\n', log);
    fclose(log);
  }
  printf("%s is running\n", argv[0]);
  fflush(stdout);
  for (;;) pause();
}
